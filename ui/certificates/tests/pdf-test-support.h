#pragma once
// Helpers of the PDF tests: real files checked with real tools (qpdf, pdftotext, pdftoppm), and small
// PNG pictures made on the fly.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "quorvel/certificates/pdf-writer.h"

namespace pdftest {

namespace fs = std::filesystem;

struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

inline fs::path artifactsDir() {
    const char* env = std::getenv("QUORVEL_ARTIFACTS");
    fs::path dir = env && *env ? fs::path(env) : fs::path(QUORVEL_DEFAULT_ARTIFACTS);
    fs::create_directories(dir);
    return dir;
}

// A fresh directory under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-pdf-XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

inline fs::path writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

// An RGBA PNG painted pixel by pixel.
inline std::string makePng(int w, int h,
                           const std::function<void(int x, int y, unsigned char* rgba)>& paint) {
    std::vector<unsigned char> pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            paint(x, y, &pixels[(std::size_t(y) * w + x) * 4]);
    std::string png;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), std::size_t(size));
        },
        &png, w, h, 4, pixels.data(), w * 4);
    return png;
}

inline std::string pngDataUrl(const std::string& png) {
    return "data:image/png;base64," + quorvel::certificates::pdf::encodeBase64(png);
}

// A round badge: a white disc with an orange ring on a transparent ground.
inline std::string logoPng() {
    return makePng(96, 96, [](int x, int y, unsigned char* p) {
        double d = std::hypot(x - 47.5, y - 47.5);
        bool ring = d > 34 && d <= 46, disc = d <= 34;
        p[0] = ring ? 245 : 255;
        p[1] = ring ? 158 : 255;
        p[2] = ring ? 11 : 255;
        p[3] = ring || disc ? 255 : 0;
    });
}

// A handwriting-like stroke in dark blue on a transparent ground, as a signature pad makes it.
inline std::string signaturePng(double phase) {
    return makePng(600, 200, [phase](int x, int y, unsigned char* p) {
        double t = x / 600.0;
        double curve = 100 + 45 * std::sin(t * 14 + phase) * std::cos(t * 3);
        bool ink = x > 30 && x < 570 && std::abs(y - curve) < 3.2;
        p[0] = 20;
        p[1] = 30;
        p[2] = 90;
        p[3] = ink ? 255 : 0;
    });
}

} // namespace pdftest
