// The carried stubs' bytes, between the labels carried_stubs.S puts around each.
#include "carried_stubs.h"

#ifdef VELDRA_CARRY_STUBS
extern "C" {
extern const char veldra_stub_x86[];
extern const char veldra_stub_x86_end[];
extern const char veldra_stub_x64[];
extern const char veldra_stub_x64_end[];
extern const char veldra_stub_x86_windowed[];
extern const char veldra_stub_x86_windowed_end[];
extern const char veldra_stub_x64_windowed[];
extern const char veldra_stub_x64_windowed_end[];
}
#endif

namespace packer {

#ifdef VELDRA_CARRY_STUBS
namespace {

std::string_view between(const char* start, const char* end)
{
    return std::string_view(start, static_cast<size_t>(end - start));
}

}  // namespace
#endif

std::string_view carried_stub(architecture arch, launcher_form form)
{
#ifdef VELDRA_CARRY_STUBS
    const bool windowed = form == launcher_form::windowed;
    if (arch == architecture::x86) {
        return windowed ? between(veldra_stub_x86_windowed, veldra_stub_x86_windowed_end)
                        : between(veldra_stub_x86, veldra_stub_x86_end);
    }
    return windowed ? between(veldra_stub_x64_windowed, veldra_stub_x64_windowed_end)
                    : between(veldra_stub_x64, veldra_stub_x64_end);
#else
    (void)arch;
    (void)form;
    return {};
#endif
}

}  // namespace packer
