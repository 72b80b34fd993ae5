// Where a service's access token comes from: the configuration's "token" itself, or the first
// line of the file its "token_file" names; and whether others can read a file holding one.
#pragma once

#include <string>

#include "Logger.h"

namespace lu {

// The two keys of one service's settings, as configured (empty: not set).
struct TokenSetting {
    std::string token;
    std::string token_file;
};

// The token |setting| stands for, and in |file| the token file it was read from (empty when
// none). A relative "token_file" is taken from the directory the configuration file
// |config_path| really lies in. False, with |why|, when both keys are set, or the file cannot
// be read, or its first line is empty: a service meant to be guarded must not start open.
// |why| never holds the token.
LU_COMMON_API bool ResolveToken(const TokenSetting& setting, const std::string& config_path,
                                std::string* token, std::string* file, std::string* why);

// The warning line for |path|, a file holding a token, when users other than its owner may
// read it; empty when they may not (or it cannot be looked at).
LU_COMMON_API std::string OthersCanReadWarning(const std::string& path);

}  // namespace lu
