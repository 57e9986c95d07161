/*
 * Parses command-line words against a table of options. Parse looks a word up with Find, collects
 * its values and hands them to the option's take; words that are not options go to positional. The
 * callbacks answer with a message, where an empty one means success, and the first message ends
 * the parse. WholeNumber and Number build table entries that check a value and store it through a
 * reference.
 */
#include "cli/OptionParser.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

COptionParser::COptionParser(std::vector<Option> options_, InlineValues inlineValues_)
    : options(std::move(options_)), inlineValues(inlineValues_)
{
}

const COptionParser::Option* COptionParser::Find(const std::string& name) const
{
    for (const Option& option : options)
        for (const std::string& known : option.names)
            if (known == name) return &option;
    return nullptr;
}

std::string COptionParser::Parse(const std::vector<std::string>& args, size_t first) const
{
    for (size_t i = first; i < args.size(); ++i)
    {
        const std::string& word = args[i];
        // An empty word and a lone dash are positional, while -5 is looked up as an option.
        if (word.size() < 2 || word[0] != '-')
        {
            const std::string problem = positional ? positional(word) : "unexpected argument " + word;
            if (!problem.empty()) return problem;
            continue;
        }
        std::string name = word;
        std::vector<std::string> values;
        const size_t equals = word.find('=');
        // With LongNames, --name=x is split at its first equals sign, while -n=x is looked up
        // whole.
        const bool splits = inlineValues == InlineValues::AllNames ||
                            (inlineValues == InlineValues::LongNames && word.compare(0, 2, "--") == 0);
        if (splits && equals != std::string::npos)
        {
            name = word.substr(0, equals);
            values.push_back(word.substr(equals + 1));
        }
        const Option* option = Find(name);
        if (option == nullptr) return unknown ? unknown(word, name) : "unknown option " + name;
        if (option->admit)
        {
            const std::string problem = option->admit();
            if (!problem.empty()) return problem;
        }
        // Must come before the subtraction, which is unsigned: 0 - 1 would wrap around.
        if (option->valueCount == 0 && !values.empty()) return name + " takes no value";
        const size_t missing = option->valueCount - values.size();
        // With six words, i = 4 and two values missing, 4 + 2 >= 6 refuses, as only one word is
        // left. Words taken as values may start with a dash.
        if (i + missing >= args.size())
            return name + (option->valueCount == 1 ? " needs a value" : " needs two values");
        for (size_t k = 0; k < missing; ++k) values.push_back(args[++i]);
        const std::string problem = option->take(values);
        if (!problem.empty() || option->ends) return problem;
    }
    return "";
}

bool COptionParser::ReadWholeNumber(const std::string& text, int low, int high, int& value)
{
    // Nine digits stay below the limit of a 32-bit int, so atoi cannot overflow. value is
    // overwritten even when the range test then fails.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// The option keeps a reference to value, which must outlive it.
COptionParser::Option COptionParser::WholeNumber(const std::string& name, int low, int high, int& value)
{
    return {{name}, 1, [name, low, high, &value](const std::vector<std::string>& v) -> std::string {
                if (ReadWholeNumber(v[0], low, high, value)) return "";
                return name + " takes a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not \"" + v[0] + "\"";
            }};
}

COptionParser::Option COptionParser::Number(const std::string& name, double low, double high, double& value,
                                            bool& given)
{
    return {{name}, 1, [name, low, high, &value, &given](const std::vector<std::string>& v) -> std::string {
                char* end = nullptr;
                value = std::strtod(v[0].c_str(), &end);
                // Empty text needs its own test, since strtod leaves end at the terminator there
                // too. 1.5x stops at the x, and NaN fails the range. given is set on success only,
                // though value has changed either way.
                if (!v[0].empty() && *end == '\0' && value >= low && value <= high)
                {
                    given = true;
                    return "";
                }
                char range[64];
                std::snprintf(range, sizeof range, "%g to %g", low, high);
                return name + " takes a number from " + range + ", not \"" + v[0] + "\"";
            }};
}

// The first match in word order wins, wherever it stands, even where Parse would take the word as
// an option's value.
bool COptionParser::AnswersHelpOrVersion(const std::vector<std::string>& args, const std::string& help,
                                         const std::string& program, const std::string& version)
{
    for (const std::string& word : args)
    {
        if (word == "--help" || word == "-h")
        {
            std::fputs(help.c_str(), stdout);
            return true;
        }
        if (word == "--version")
        {
            std::printf("%s %s\n", program.c_str(), version.c_str());
            return true;
        }
    }
    return false;
}
