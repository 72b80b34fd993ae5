// Where a device type's plug-in lives: devplugins/X/libX.so beside libLuSdk.
#pragma once

#include <string>

// X of a device type name: the text after its last underscore ("DEV_TQISC" -> "TQISC").
inline std::string LuPluginName(const std::string& type_name) {
    const auto pos = type_name.rfind('_');
    return pos == std::string::npos ? type_name : type_name.substr(pos + 1);
}

// |sdk_file| is the file name the dynamic loader reports for libLuSdk itself. Without a
// directory part the plug-in is looked up relative to the current directory.
inline std::string LuPluginPath(const std::string& sdk_file, const std::string& name) {
    const auto slash = sdk_file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : sdk_file.substr(0, slash);
    return dir + "/devplugins/" + name + "/lib" + name + ".so";
}
