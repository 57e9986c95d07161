// The option table of the tools: what is read, and the problem text when
// something is not right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/OptionParser.h"

namespace {

using Values = std::vector<std::string>;

// A table of a flag, a one-value and a two-value option, recording what it
// was given; --stop ends the line.
struct Recorder
{
    // The leading space lets the search for " two<" in Parser() match even when --two is the first
    // option recorded; each entry then ends with a space that serves the next one.
    std::string log = " ";

    // The handlers capture this, so the Recorder must stay in place for as long as the returned
    // parser is used.
    COptionParser Parser(COptionParser::InlineValues inlineValues)
    {
        auto record = [this](const std::string& name) {
            // The name is copied into the handler because the reference it came from is gone by
            // the time Parse runs it.
            return [this, name](const Values& v) {
                log += name;
                for (const std::string& value : v) log += "<" + value + ">";
                log += " ";
                // A handler's non-empty return is the problem text Parse gives back. The log is
                // written first, so a refused "bad" still shows as "one<bad> ".
                return std::string(v.size() == 1 && v[0] == "bad" ? name + " refuses bad" : "");
            };
        };
        // The extra function of --two runs before its values are taken: in "--two a b --two" the
        // second one gives "two once", not "--two needs two values", and the log keeps only
        // "two<a><b> ".
        return COptionParser({{{"--flag"}, 0, record("flag")},
                              {{"--one", "-1"}, 1, record("one")},
                              {{"--two"}, 2, record("two"), [this] { return log.find(" two<") != std::string::npos ? "two once" : ""; }},
                              {{"--stop"}, 0, record("stop"), nullptr, true}},
                             inlineValues);
    }
};

}  // namespace

TEST(OptionParser, ReadsTheTableOrNamesTheProblem)
{
    using IV = COptionParser::InlineValues;
    const struct
    {
        // Decides which names may carry "=value": with LongNames "-1=a" is unknown as a whole
        // word, while "--bogus=3" is split first and reported as "--bogus".
        IV inlineValues;
        Values args;
        // An empty problem means success; log holds what was recorded before Parse stopped,
        // without the Recorder's leading space.
        std::string problem, log;
    } cases[] = {
        // Values are the next words, whatever they look like.
        {IV::LongNames, {"--flag", "--one", "--two", "--two", "x", "-1", "-1", "y"}, "", "flag one<--two> two<x><-1> one<y> "},
        {IV::LongNames, {"--one=a=b", "--one="}, "", "one<a=b> one<> "},
        {IV::LongNames, {"-1=a"}, "unknown option -1=a", ""},
        {IV::AllNames, {"-1=a"}, "", "one<a> "},
        {IV::None, {"--one=a"}, "unknown option --one=a", ""},
        {IV::LongNames, {"--bogus=3"}, "unknown option --bogus", ""},
        {IV::LongNames, {"--flag=1"}, "--flag takes no value", ""},
        {IV::LongNames, {"--flag", "--one"}, "--one needs a value", "flag "},
        {IV::LongNames, {"--two", "a"}, "--two needs two values", ""},
        {IV::LongNames, {"--two", "a", "b", "--two"}, "two once", "two<a><b> "},
        {IV::LongNames, {"--one", "bad", "--flag"}, "one refuses bad", "one<bad> "},
        {IV::LongNames, {"--flag", "file", "--one", "x"}, "unexpected argument file", "flag "},
        {IV::LongNames, {""}, "unexpected argument ", ""},
        {IV::LongNames, {"-"}, "unexpected argument -", ""},
        {IV::LongNames, {"--stop", "--bogus"}, "", "stop "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A fresh Recorder for each case, since a " two<" left in the log would make the next
        // --two fail.
        Recorder recorder;
        const COptionParser parser = recorder.Parser(c.inlineValues);
        EXPECT_EQ(parser.Parse(c.args), c.problem);
        EXPECT_EQ(recorder.log, " " + c.log);
    }
}

TEST(OptionParser, PositionalWordsAndUnknownNamesGoToTheirHandlers)
{
    Recorder recorder;
    COptionParser parser = recorder.Parser(COptionParser::InlineValues::AllNames);
    std::vector<std::string> files;
    parser.positional = [&](const std::string& word) {
        files.push_back(word);
        return std::string();
    };
    // The handler gets the whole word and the part before "=", and its return value becomes the
    // result of Parse.
    parser.unknown = [](const std::string& word, const std::string& name) { return word + " | " + name; };
    // Reading starts at index 1, so "skipped" reaches no handler; "-" and the empty word count as
    // positional.
    EXPECT_EQ(parser.Parse({"skipped", "a", "-", "--flag", ""}, 1), "");
    EXPECT_EQ(files, (std::vector<std::string>{"a", "-", ""}));
    EXPECT_EQ(parser.Parse({"--what=x"}), "--what=x | --what");
}

TEST(OptionParser, NumbersWithinTheirRange)
{
    // The starting values lie outside both ranges, so the values checked at the end can only come
    // from Parse.
    int whole = -1;
    double number = -1;
    bool given = false;
    // Parse stores its results in these variables, so they must outlive the parser.
    const COptionParser parser({COptionParser::WholeNumber("--n", 1, 1024, whole),
                                COptionParser::Number("--a", 0, 1, number, given)},
                               COptionParser::InlineValues::LongNames);
    const struct
    {
        Values args;
        std::string problem;
    } refusals[] = {
        {{"--n", "0"}, "--n takes a whole number from 1 to 1024, not \"0\""},
        {{"--n", "+5"}, "--n takes a whole number from 1 to 1024, not \"+5\""},
        {{"--n", "1025"}, "--n takes a whole number from 1 to 1024, not \"1025\""},
        {{"--n", "99999999999"}, "--n takes a whole number from 1 to 1024, not \"99999999999\""},
        {{"--a", "1.5"}, "--a takes a number from 0 to 1, not \"1.5\""},
        {{"--a", "nan"}, "--a takes a number from 0 to 1, not \"nan\""},
        {{"--a", "0.5x"}, "--a takes a number from 0 to 1, not \"0.5x\""},
        {{"--a="}, "--a takes a number from 0 to 1, not \"\""},
    };
    // One parser serves all the refusals; given must still be false after the four bad --a values.
    for (const auto& c : refusals) EXPECT_EQ(parser.Parse(c.args), c.problem);
    EXPECT_FALSE(given);
    // 1024 shows that the upper bound is included, and 0.25 is exact in binary, so it can be
    // compared with EXPECT_EQ.
    EXPECT_EQ(parser.Parse({"--n", "1024", "--a=0.25"}), "");
    EXPECT_EQ(whole, 1024);
    EXPECT_EQ(number, 0.25);
    EXPECT_TRUE(given);
}
