// Where a service's access token comes from: the configuration's "token" itself, or the first
// line of the file its "token_file" names; and whether others can read a file holding one.
#pragma once

#include <set>
#include <string>

#include "Logger.h"

namespace lu {

// The two keys of one service's settings, as configured (empty: not set).
struct TokenSetting {
    std::string token;
    std::string token_file;
};

// The token |setting| stands for. A relative "token_file" is taken from the directory the
// configuration file |config_path| really lies in. False, with |why|, when both keys are set,
// or the file cannot be read, or its first line is empty: a service meant to be guarded must
// not start open. |why| never holds the token. Logs OthersCanReadWarning for the file holding
// a token (the token file, or the configuration itself), once per file in |warned| when given.
LU_COMMON_API bool ResolveToken(const TokenSetting& setting, const std::string& config_path,
                                std::string* token, std::set<std::string>* warned,
                                std::string* why);

// The warning line for |path|, a file holding a token, when users other than its owner may
// read it; empty when they may not (or it cannot be looked at).
LU_COMMON_API std::string OthersCanReadWarning(const std::string& path);

}  // namespace lu
