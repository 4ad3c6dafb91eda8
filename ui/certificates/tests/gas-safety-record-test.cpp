// The GB gas safety record (GS-01) as compiled in, its defaults, checklist and layouts.

#include "quorvel/certificates/certificate-types.h"
#include "quorvel/certificates/schema-registry.h"
#include "quorvel/certificates/schema-rules.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvel::certificates;
using nlohmann::json;
using namespace std::chrono;

namespace {

class GasSafetyRecord : public ::testing::Test {
  protected:
    // Runs before each test; a failed ASSERT here stops the test before its body runs, so the
    // bodies may dereference schema freely.
    void SetUp() override {
        auto loaded = loadSchema("GB", "GS-01");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        schema = *loaded;
        // The fixture is a complete, filled-in record read from the directory named by
        // QUORVEL_CERT_FIXTURES.
        std::ifstream in(std::string(QUORVEL_CERT_FIXTURES) + "/gs01-full-form.json");
        ASSERT_TRUE(in);
        fullForm = json::parse(in);
    }

    // Every key a layout names, with the group it belongs to (empty for the top level).
    std::vector<std::pair<std::string, std::string>> layoutKeys() const {
        // Review sections are either plain, whose keys are top-level, or repeating, whose keys
        // belong to the group's key. In the PDF layout only cover, table, repeating and signature
        // sections carry keys; any other kind adds nothing.
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& entry : schema->review.sections) {
            if (const auto* plain = std::get_if<ReviewSection>(&entry)) {
                for (const auto& f : plain->fields)
                    keys.emplace_back("", f.key);
            } else {
                const auto& rep = std::get<ReviewRepeating>(entry);
                for (const auto& s : rep.sections)
                    for (const auto& f : s.fields)
                        keys.emplace_back(rep.key, f.key);
            }
        }
        for (const auto& section : schema->pdf.sections) {
            if (const auto* cover = std::get_if<PdfCover>(&section))
                for (const auto& f : cover->fields)
                    keys.emplace_back("", f.key);
            if (const auto* table = std::get_if<PdfTable>(&section))
                for (const auto& f : table->rows)
                    keys.emplace_back("", f.key);
            if (const auto* rep = std::get_if<PdfRepeating>(&section))
                for (const auto& c : rep->columns)
                    keys.emplace_back(rep->key, c.key);
            if (const auto* sigs = std::get_if<PdfSignatures>(&section))
                for (const auto& s : sigs->signatures) {
                    keys.emplace_back("", s.signatureKey);
                    keys.emplace_back("", s.dateKey);
                    // The name key is optional and is listed only when the schema gives one.
                    if (s.nameKey) keys.emplace_back("", *s.nameKey);
                    for (const auto& a : s.additionalInfo)
                        keys.emplace_back("", a.key);
                }
        }
        return keys;
    }

    // Set in SetUp from loadSchema; it points to const, so tests only read the schema.
    std::shared_ptr<const FormSchema> schema;
    // The parsed fixture, standing for a form filled in throughout.
    json fullForm;
};

} // namespace

TEST_F(GasSafetyRecord, hasFiveStepsAndTheRecordNumberAsReference) {
    EXPECT_EQ(schema->version, 1);
    EXPECT_EQ(schema->defaultValidityMonths, 12);
    // The issue date comes from the engineer's signature date, which the last test feeds to
    // expiryDateFor.
    EXPECT_EQ(schema->issueDateField, "engineerSignatureDate");
    std::vector<std::string> labels;
    for (const auto& step : schema->steps)
        labels.push_back(step.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Property", "Engineer", "Pipework", "Appliances", "Summary"}));
    EXPECT_EQ(schema->pdf.certRefField, "recordNumber");
    EXPECT_EQ(schema->pdf.subtitle, "Gas Safety (Installation and Use) Regulations 1998");
    ASSERT_TRUE(schema->complianceChecklist);
    EXPECT_EQ(schema->complianceChecklist->title, "Regulation 36(3)(c) \u2014 Mandatory Record Contents");
    EXPECT_EQ(schema->complianceChecklist->items.size(), 10u);
    // GS-01 declares no warnings, so evaluateWarnings has nothing to raise for this type.
    EXPECT_TRUE(schema->warnings.empty());
    const RepeatingGroup* appliances = findRepeatingGroup(*schema, "appliances");
    ASSERT_TRUE(appliances);
    EXPECT_EQ(appliances->minItems, 1);
    EXPECT_EQ(appliances->maxItems, 10);
    EXPECT_EQ(appliances->sections.size(), 6u);
    EXPECT_EQ(findTopLevelField(*schema, "gasSafeRegNumber")->helpText,
              "Your business registration number on the Gas Safe Register");
}

TEST_F(GasSafetyRecord, defaultsStartWithOneSafeApplianceAndTodaysDates) {
    // Defaults are built for a fixed day, 31 March 2025, so each date field defaults to the text
    // 2025-03-31 and the test does not depend on the clock.
    json data = buildFormDefaults(*schema, 2025y / March / 31d);
    EXPECT_EQ(data["engineerSignatureDate"], "2025-03-31");
    EXPECT_EQ(data["tenantSignatureDate"], "2025-03-31");
    EXPECT_EQ(data["isAgent"], false);
    EXPECT_EQ(data["tenantPresent"], "yes");
    EXPECT_EQ(data["gasType"], "natural_gas");
    EXPECT_EQ(data["engineerSignature"], "");
    // certRef and _tenantNotice are not part of the defaults and must not appear.
    EXPECT_FALSE(data.contains("certRef"));
    EXPECT_FALSE(data.contains("_tenantNotice"));
    ASSERT_EQ(data["appliances"].size(), 1u);
    const json& appliance = data["appliances"][0];
    EXPECT_EQ(appliance["flueType"], "na");
    EXPECT_EQ(appliance["safeToUse"], "yes");
    EXPECT_EQ(appliance["turnedOff"], "no");
    EXPECT_EQ(appliance["warningNotice"], "no");
    // An appliance item starts with 19 keys; adding a field to the group changes this count.
    EXPECT_EQ(appliance.size(), 19u);
    // Index 0 renders as Appliance 1: the title counts items from one.
    EXPECT_EQ(renderTitleTemplate(findRepeatingGroup(*schema, "appliances")->titleTemplate, appliance, 0),
              "Appliance 1");
}

TEST_F(GasSafetyRecord, checklistOnDefaultsMissesOnlyWhatTheEngineerMustEnter) {
    json data = buildFormDefaults(*schema, 2025y / March / 31d);
    // Unmet items are collected by field in checklist order, so the expected list also fixes that
    // order.
    auto results = evaluateChecklist(*schema->complianceChecklist, data);
    std::vector<std::string> unmet;
    for (const auto& r : results)
        if (!r.met) unmet.push_back(r.field);
    EXPECT_EQ(unmet, (std::vector<std::string>{"propertyAddress", "landlordName", "landlordAddress",
                                               "engineerSignature", "gasSafeRegNumber"}));
    // With five items unmet the record is not satisfied; the second argument is left empty.
    EXPECT_FALSE(isChecklistSatisfied(results, {}));
}

TEST_F(GasSafetyRecord, fullFormSatisfiesTheChecklistAndRaisesNoWarnings) {
    auto results = evaluateChecklist(*schema->complianceChecklist, fullForm);
    EXPECT_TRUE(isChecklistSatisfied(results, {}));
    EXPECT_TRUE(evaluateWarnings(schema->warnings, fullForm).empty());
    ASSERT_EQ(fullForm["appliances"].size(), 3u);
    // Index 1 gives Appliance 2, the second of the fixture's three appliances.
    EXPECT_EQ(renderTitleTemplate("Appliance {n}", fullForm["appliances"][1], 1), "Appliance 2");
}

TEST_F(GasSafetyRecord, everyLayoutKeyHasAValueInDefaultsAndInTheFullForm) {
    json defaults = buildFormDefaults(*schema, 2025y / March / 31d);
    // Both the defaults and the fixture must give every layout key a value, so neither the review
    // page nor the PDF meets a gap.
    for (const json* data : {&defaults, &fullForm}) {
        for (const auto& [group, key] : layoutKeys()) {
            if (group.empty()) {
                EXPECT_NE(getPath(*data, key), nullptr) << key;
            } else if (key != "_index" && key != "_makeModel") {
                // Group keys are looked up in the first item through a dotted path, such as
                // appliances.0.safeToUse.
                EXPECT_NE(getPath(*data, group + ".0." + key), nullptr) << group << "." << key;
            }
        }
    }
    // The fixture holds exactly the keys the form produces.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_TRUE(fullForm.contains(it.key())) << it.key();
    // Every default key is in the fixture and the sizes match, so both hold the same top-level
    // keys.
    EXPECT_EQ(fullForm.size(), defaults.size());
}

TEST_F(GasSafetyRecord, issueDateIsTheEngineerSignatureDateAndExpiryTwelveMonthsLater) {
    // Reads the issue date through the schema's issueDateField; parseIsoDate yields nothing for
    // text that is not a date.
    auto issue = parseIsoDate(getPath(fullForm, schema->issueDateField)->get<std::string>());
    ASSERT_TRUE(issue);
    EXPECT_EQ(*issue, 2025y / March / 31d);
    // 31 March 2025 plus the 12 months from effectiveValidityMonths gives 31 March 2026.
    EXPECT_EQ(expiryDateFor(*issue, effectiveValidityMonths(*schema)), 2026y / March / 31d);
}
