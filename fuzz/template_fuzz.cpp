// The one-pass template renderer against the pass-by-pass reference, on any template and any values
// (values that look like markers included).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TemplateReference.h"
#include "publish/Template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string address = in.ConsumeRandomLengthString(24);
    std::string date = in.ConsumeRandomLengthString(24);
    std::string time = in.ConsumeRandomLengthString(24);
    std::string address6 = in.ConsumeRandomLengthString(40);
    std::string page = in.ConsumeRemainingBytesAsString();
    std::string rendered = RenderTemplate(page, address, date, time, address6);
    FUZZ_CHECK(rendered == ReferenceRender(page, address, date, time, address6));
    return 0;
}
