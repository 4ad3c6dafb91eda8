#include "quorvel/data/collation.h"

#include <unicode/ucol.h>

#include <memory>

namespace quorvel::data {

namespace {

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// One collator per thread: ICU collators may be shared for comparing, but a per-thread one needs no
// reasoning about that and costs one open per thread.
const UCollator* collator() {
    thread_local Collator instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        Collator c(ucol_open("en_GB", &status));
        if (U_FAILURE(status)) c.reset();
        return c;
    }();
    return instance.get();
}

int byteCompare(std::string_view a, std::string_view b) {
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

} // namespace

int localeCompare(std::string_view a, std::string_view b) {
    const UCollator* c = collator();
    if (!c) return byteCompare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                          static_cast<int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return byteCompare(a, b);
    return r == UCOL_LESS ? -1 : r == UCOL_EQUAL ? 0 : 1;
}

} // namespace quorvel::data
