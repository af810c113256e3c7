/*
 * Sorts a command's arguments into option values and positionals, then answers queries about them.
 * The constructor parses everything in one left-to-right pass, and the other methods only read
 * what it stored. Values are filed under the option's long name whichever spelling was typed, so
 * queries must use that name. Positional counts and permitted values are checked only when the
 * command asks, and wrong use throws UsageError with the command's name.
 */
#include "args.h"

#include "tool_error.h"

namespace lexo_tool {

Args::Args(std::string command, const std::vector<OptionSpec>& specs, const std::vector<std::string>& argv)
    : command_(std::move(command)) {
    auto findLong = [&](const std::string& name) -> const OptionSpec* {
        for (const OptionSpec& option : specs)
            if (name == option.name) return &option;
        return nullptr;
    };
    auto findShort = [&](char c) -> const OptionSpec* {
        for (const OptionSpec& option : specs)
            if (option.shortName != 0 && option.shortName == c) return &option;
        return nullptr;
    };
    auto store = [&](const OptionSpec& option, const std::string& shown, std::string value) {
        std::vector<std::string>& slot = values_[option.name];
        // A non-empty slot means the option was seen before, under either spelling: "-o a --output
        // b" is refused unless repeatable.
        if (!slot.empty() && !option.repeatable) throw UsageError(command_, "option " + shown + " given twice");
        slot.push_back(std::move(value));
    };

    bool optionsEnded = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // A lone "-" or an empty argument is too short to be an option and stays positional; this
        // also makes reading arg[1] below valid.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            std::string value;
            bool inlineValue = false;
            // Only the first '=' splits, so "--output=a=b" gives the value "a=b". "--output="
            // gives an empty value, which inlineValue tells apart from a missing one.
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                inlineValue = true;
            }
            const OptionSpec* option = findLong(name);
            if (option == nullptr) throw UsageError(command_, "unknown option --" + name);
            if (option->takesValue) {
                if (!inlineValue) {
                    if (i + 1 >= argv.size()) throw UsageError(command_, "option --" + name + " needs a value");
                    // The next argument is taken whatever it looks like, even "--" or "-x";
                    // advancing i keeps it from being parsed again.
                    value = argv[++i];
                }
            } else if (inlineValue) {
                throw UsageError(command_, "option --" + name + " takes no value");
            }
            store(*option, "--" + name, value);
            continue;
        }
        const OptionSpec* option = findShort(arg[1]);
        if (option == nullptr) throw UsageError(command_, "unknown option " + arg.substr(0, 2));
        std::string shown = arg.substr(0, 2);
        if (!option->takesValue) {
            // Short options cannot be bundled: any text after a flag's letter is an error.
            if (arg.size() > 2) throw UsageError(command_, "option " + shown + " takes no value");
            // The empty string fills the slot, so that a repeated flag is noticed.
            store(*option, shown, std::string());
            continue;
        }
        std::string value;
        if (arg.size() > 2) {
            // The rest is taken literally: "-o=x" gives "=x".
            value = arg.substr(2);
        } else {
            if (i + 1 >= argv.size()) throw UsageError(command_, "option " + shown + " needs a value");
            value = argv[++i];
        }
        store(*option, shown, value);
    }
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    // For a repeatable option the last value wins.
    return it == values_.end() ? fallback : it->second.back();
}

const std::vector<std::string>& Args::All(const std::string& name) const {
    // Static, so the returned reference outlives the call.
    static const std::vector<std::string> none;
    auto it = values_.find(name);
    return it == values_.end() ? none : it->second;
}

void Args::ExpectPositional(size_t min, size_t max, const char* what) const {
    if (positional_.size() < min) throw UsageError(command_, std::string("missing ") + what);
    if (positional_.size() > max) throw UsageError(command_, "unexpected argument '" + positional_[max] + "'");
}

std::string Args::Choice(const std::string& name, const std::vector<std::string>& choices,
                         const std::string& fallback) const {
    // The fallback is not checked against choices, so a caller can pass "" to recognise an absent
    // option.
    if (!Has(name)) return fallback;
    std::string value = Get(name);
    for (const std::string& c : choices)
        if (value == c) return value;
    std::string list;
    for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
    throw UsageError(command_, "--" + name + " must be one of " + list + ", not '" + value + "'");
}

}  // namespace lexo_tool
