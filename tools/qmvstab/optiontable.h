// One table of a mode's command-line options: each row gives an option's
// names, the value it takes, its help text and what it does, and both the
// parser and the usage text follow from the rows. Options that mean the same
// in both modes are written once (stabilizationoptions.h) and placed in both
// tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

template <typename Options>
struct OptionRow {
    using Apply = std::function<std::string(const std::string& option, const std::string& value, Options&)>;

    // "--quiet, -q": every name the option answers to. Empty: a heading
    // whose title is `help`.
    std::string names;
    // The value's placeholder in the usage text ("N", "L,T,R,B"); empty for
    // a flag, which takes no value.
    std::string value;
    // The usage text; '\n' starts another line in the help column.
    std::string help;
    // Stores the value (for a flag, gets an empty one); returns an empty
    // string or the message naming the problem.
    Apply apply;
};

// A row written for the options both modes share, placed in a mode's table.
template <typename Options, typename Shared>
OptionRow<Options> Adopt(const OptionRow<Shared>& row) {
    const auto apply = row.apply;
    return {row.names, row.value, row.help,
            [apply](const std::string& option, const std::string& value, Options& o) {
                return apply ? apply(option, value, o) : std::string();
            }};
}

template <typename Options>
class OptionTable {
public:
    using Positional = std::function<std::string(const std::string& arg, Options&)>;

    OptionTable(std::vector<OptionRow<Options>> rows, size_t helpColumn)
        : m_rows(std::move(rows)), m_helpColumn(helpColumn) {}

    // Parses `args` into `options`. Arguments that are no option go to
    // `positional`; without one they are unknown options. Returns an empty
    // string or the first problem.
    std::string Parse(const std::vector<std::string>& args, Options& options, const Positional& positional) const {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& arg = args[i];
            const OptionRow<Options>* row = Find(arg);
            if (!row) {
                const bool isOption = arg.size() >= 2 && arg[0] == '-';
                if (isOption || !positional) return "unknown option '" + arg + "'";
                const std::string error = positional(arg, options);
                if (!error.empty()) return error;
                continue;
            }
            std::string value;
            if (!row->value.empty()) {
                if (i + 1 == args.size()) return "option " + arg + " needs a value";
                value = args[++i];
            }
            const std::string error = row->apply(arg, value, options);
            if (!error.empty()) return error;
        }
        return {};
    }

    // Whether `arg` names an option of this table that takes a value.
    bool TakesValue(const std::string& arg) const {
        const OptionRow<Options>* row = Find(arg);
        return row && !row->value.empty();
    }

    // The rows as `qmvstab --help` lists them.
    std::string Usage() const {
        std::string text;
        for (const OptionRow<Options>& row : m_rows) {
            if (row.names.empty()) {
                text += "\n" + row.help + ":\n";
                continue;
            }
            std::string label = "  " + row.names + (row.value.empty() ? "" : " " + row.value);
            if (label.size() + 1 > m_helpColumn) {
                text += label + "\n";
                label.clear();
            }
            label.resize(m_helpColumn, ' ');
            text += label;
            for (size_t start = 0;;) {
                const size_t end = row.help.find('\n', start);
                text += row.help.substr(start, end - start) + "\n";
                if (end == std::string::npos) break;
                start = end + 1;
                text += std::string(m_helpColumn, ' ');
            }
        }
        return text;
    }

private:
    const OptionRow<Options>* Find(const std::string& arg) const {
        for (const OptionRow<Options>& row : m_rows)
            if (!row.names.empty() && Answers(row.names, arg)) return &row;
        return nullptr;
    }

    // Whether `arg` is one of the ", "-separated `names`.
    static bool Answers(const std::string& names, const std::string& arg) {
        for (size_t start = 0;;) {
            const size_t end = names.find(", ", start);
            if (names.compare(start, end == std::string::npos ? std::string::npos : end - start, arg) == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 2;
        }
    }

    std::vector<OptionRow<Options>> m_rows;
    size_t m_helpColumn;
};
