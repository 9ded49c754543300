/*
 * Turns the numbers and enum values of a board's result into the words used in tables and records.
 * A code is looked up together with its step, because the same number means different things:
 * VARN_OK is "opened", "UID read" or "PASS". What the table does not know still gets a text with
 * its number.
 */
#include "result_codes.h"

#include "VarnLink.h"
#include "phases.h"

namespace {

struct CodeText {
    Step step;
    int code;
    const char *meaning;
};

constexpr CodeText kCodeTexts[] = {
    {Step::Open, VARN_OK, "opened"},
    {Step::Open, VARN_PORT_FAILED, "port did not open"},
    {Step::Uid, VARN_OK, "UID read"},
    {Step::Uid, VARN_UID_NO_DEBUG_MODE, "no debug mode"},
    {Step::Uid, VARN_UID_READ_FAILED, "UID read failed"},
    {Step::Burn, VARN_OK, "PASS"},
    {Step::Burn, VARN_BURN_BAD_ARGUMENT, "bad port or image argument"},
    {Step::Burn, VARN_BURN_NO_DEBUG_MODE, "no debug mode"},
    {Step::Burn, VARN_BURN_STOPPED, "stopped"},
};

}  // namespace

std::string CodeMeaning(Step step, int code)
{
    // Kept out of the table because its text is built from kMaxPolls and so follows that constant.
    if (step == Step::Burn && code == VARN_BURN_NO_PASS)
        return "no PASS after " + std::to_string(kMaxPolls) + " polls";
    for (const CodeText &text : kCodeTexts)
        if (text.step == step && text.code == code)
            return text.meaning;
    return "code " + std::to_string(code);
}

const char *OutcomeName(Outcome outcome)
{
    // No default case, so that compilers can warn when an enumerator is added without a name.
    switch (outcome) {
    case Outcome::Pass:
        return "PASS";
    case Outcome::Fail:
        return "FAIL";
    case Outcome::Stopped:
        return "stopped";
    }
    return "";
}

const char *StepName(Step step)
{
    switch (step) {
    case Step::Open:
        return "open";
    case Step::Uid:
        return "uid";
    case Step::Burn:
        return "burn";
    }
    return "";
}
