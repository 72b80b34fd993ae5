// Checks a configuration file against its JSON Schema (the file shipped beside it), so that the
// programs and the documentation apply the same rules.
#pragma once

#include <string>
#include <vector>

#include "Logger.h"

namespace lu {

// What checking one file came to.
struct ConfigCheckResult {
    // The file's text with every value that breaks a rule replaced by the rule's "default", or
    // left out when the rule has none; the text as given when it or the schema is not JSON.
    std::string text;
    // One line per value replaced or left out, in English, naming |file_name| and the key.
    std::vector<std::string> lines;
    // False when the schema could not be read or is not JSON: nothing was checked.
    bool checked = false;
};

// Applies the subset of JSON Schema the schemas use: type, enum, minimum, maximum, items,
// properties, minItems, maxItems (and default). Keys the schema does not name are kept.
LU_COMMON_API ConfigCheckResult CheckConfigText(const std::string& file_name,
                                                const std::string& text,
                                                const std::string& schema_text);

// CheckConfigText with the schema read from |schema_path|, every line written to standard
// error and to the log; the checked text. A missing schema is said once and checks nothing.
LU_COMMON_API std::string CheckAndReport(const std::string& file_name, const std::string& text,
                                         const std::string& schema_path);

// The text of the file at |path|; empty when it cannot be read.
LU_COMMON_API std::string ReadTextFile(const std::string& path);

}  // namespace lu
