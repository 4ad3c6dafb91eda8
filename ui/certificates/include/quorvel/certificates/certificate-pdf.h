#pragma once
// The certificate PDF: a schema's PdfLayout drawn with the form data and the issuing company's branding.
// Page 1 opens with a coloured title band; sections follow one another (cover summary, detail tables,
// item tables, checklists, signature boxes); continuation pages get a small header; every page ends
// with a footer carrying the page number and total.

#include "quorvel/certificates/form-schema.h"
#include "quorvel/result.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::certificates {

// Options of one rendering.
struct PdfBranding {
    std::optional<std::string> companyName;
    std::optional<std::string> companySubtitle;
    std::optional<std::string> logoDataUrl; // an image as a data URL
};

struct PdfRenderOptions {
    // The product's public web address, printed in every footer (the application's setting).
    std::string siteAddress = "quorvel.app";
};

// Where the renderer put things, in millimetres from the top-left corner of A4 pages counted from 1.
// Returned beside the bytes so the geometry can be checked without reading the PDF back.
struct PdfLayoutTrace {
    struct Section {
        std::string kind;  // "cover", "table", "repeating", "checklist", "signatures", "page-break"
        int startPage = 0; // page and y where the section began drawing (after its checks)
        double startY = 0;
        int endPage = 0;
        double endY = 0;                 // the cursor after the section
        bool drawn = false;              // false when the section had nothing to show
        std::vector<int> tableHeadPages; // pages on which its table's header rows were drawn
    };
    struct SignatureBox {
        int page = 0;
        double x = 0, y = 0, width = 0, height = 0;
        bool imageDrawn = false;
        bool placeholderDrawn = false;
        std::vector<std::string> additionalInfo; // "Label: value" texts drawn on the box's top line
        std::string bottomLine;                  // name and date, or empty
    };
    double bandHeight = 0;
    bool logoDrawn = false;
    int titleLines = 0;
    double firstSectionY = 0; // the cursor after the page-1 header
    std::vector<Section> sections;
    std::vector<int> continuationHeaderPages;
    std::vector<SignatureBox> signatureBoxes;
    int pageCount = 0;
};

struct CertificatePdf {
    std::string bytes; // application/pdf
    PdfLayoutTrace layout;
};

// Draws the certificate. Fails only when the PDF itself cannot be produced (code "pdf_error"); missing
// values, undecodable logos and signatures are left out or shown as "—" as the layout rules say.
Result<CertificatePdf> renderCertificatePdf(const FormSchema& schema, const nlohmann::json& formData,
                                            const PdfBranding& branding,
                                            const PdfRenderOptions& options = {});

} // namespace quorvel::certificates
