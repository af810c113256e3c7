// Command-line parsing: long options (--name VALUE, --name=VALUE), short
// ones (-o VALUE, -oVALUE), "--" to end the options, everything else
// positional. Wrong use throws UsageError.
#ifndef LEXO_TOOL_ARGS_H
#define LEXO_TOOL_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace lexo_tool {

struct OptionSpec {
    const char* name;  // long name, without the dashes
    char shortName;    // 0 when there is none
    bool takesValue;
    bool repeatable;
};

class Args {
public:
    Args(std::string command, const std::vector<OptionSpec>& specs, const std::vector<std::string>& argv);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value, or fallback when the option was not given.
    std::string Get(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::string>& All(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }
    // Throws UsageError unless the positional count lies in [min, max].
    void ExpectPositional(size_t min, size_t max, const char* what) const;
    // The value must be one of choices.
    std::string Choice(const std::string& name, const std::vector<std::string>& choices,
                       const std::string& fallback) const;
    const std::string& command() const { return command_; }

private:
    std::string command_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

}  // namespace lexo_tool

#endif
