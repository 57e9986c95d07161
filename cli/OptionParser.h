#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A command line read against a table of options, for the command-line
// tools and the demo's arguments. Each option has its names, the number of
// values that follow it (0 for a flag) and what it does with them. Words
// are read in order; the first problem ends the reading, and the program
// prints it with its usage line.
class COptionParser
{
public:
    // What an option does with its values: the problem, or empty when they
    // were taken.
    using Take = std::function<std::string(const std::vector<std::string>& values)>;

    struct Option
    {
        Option(std::vector<std::string> names_, int valueCount_, Take take_,
               std::function<std::string()> admit_ = nullptr, bool ends_ = false)
            : names(std::move(names_)), valueCount(valueCount_), take(std::move(take_)), admit(std::move(admit_)),
              ends(ends_)
        {
        }

        std::vector<std::string> names;
        int valueCount;  // 0, 1 or 2
        Take take;
        // Asked before the values are read: the problem when the option may
        // not stand here at all (empty when it may).
        std::function<std::string()> admit;
        // The rest of the line is not read (--help in the demo).
        bool ends;
    };

    // Which words may carry their value after "=": none, "--name=value"
    // only, or any option ("-o=value" too).
    enum class InlineValues
    {
        None,
        LongNames,
        AllNames
    };

    COptionParser(std::vector<Option> options, InlineValues inlineValues);

    // A word that is no option (empty, "-", or not starting with '-'):
    // refused as "unexpected argument WORD" unless set.
    std::function<std::string(const std::string& word)> positional;
    // A word of no option's name: "unknown option NAME" (NAME without its
    // "=value") unless set.
    std::function<std::string(const std::string& word, const std::string& name)> unknown;

    // Reads args from index first on: the first problem, or empty.
    std::string Parse(const std::vector<std::string>& args, size_t first = 0) const;

    // An option of one whole number within [low, high]:
    // "NAME takes a whole number from LOW to HIGH, not "VALUE"" otherwise.
    static Option WholeNumber(const std::string& name, int low, int high, int& value);
    // An option of one number within [low, high], which sets given.
    static Option Number(const std::string& name, double low, double high, double& value, bool& given);
    // A whole decimal number within [low, high], nothing else.
    static bool ReadWholeNumber(const std::string& text, int low, int high, int& value);

    // For a line on which --help or -h asks for help, or --version for the
    // version: prints help, or "PROGRAM VERSION", to stdout and returns
    // true (the first such word on the line wins).
    static bool AnswersHelpOrVersion(const std::vector<std::string>& args, const std::string& help,
                                     const std::string& program, const std::string& version);

private:
    const Option* Find(const std::string& name) const;

    std::vector<Option> options;
    InlineValues inlineValues;
};
