/*
 * Looks up each optional export by its full symbol name and gathers the addresses in one struct,
 * which the loader stores with the accepted plug-in.
 */
#include "PluginExports.h"

#include "Logger.h"

#include <dlfcn.h>

namespace {

// Function is deduced from the field passed in, so the cast matches that field's type. For name
// "TQ" and suffix "_ptz_move" it looks up "TQ_ptz_move"; dlsym gives null when that is absent.
template <typename Function>
void BindOne(void* library, const std::string& name, const char* suffix, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, (name + suffix).c_str()));
}

}  // namespace

LuPluginExports LuPluginExports::Bind(void* library, const std::string& name) {
    LuPluginExports exports;
    BindOne(library, name, "_preview_figures", &exports.preview_figures);
    BindOne(library, name, "_abort_open", &exports.abort_open);
    BindOne(library, name, "_switch_stream", &exports.switch_stream);
    BindOne(library, name, "_ptz_access", &exports.ptz_access);
    BindOne(library, name, "_ptz_move", &exports.ptz_move);
    BindOne(library, name, "_ptz_stop", &exports.ptz_stop);
    BindOne(library, name, "_ptz_presets", &exports.ptz_presets);
    BindOne(library, name, "_ptz_goto_preset", &exports.ptz_goto_preset);
    LU_TRACE("{} figures of its previews: {}", name,
             exports.preview_figures != nullptr ? "yes" : "no");
    return exports;
}
