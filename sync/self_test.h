// The sync module's headless self-test: codec, merge, node and heartbeat checks run in
// a fixed order, stopping at the first failure.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkor {

// Handed to a check script: each check passes or ends the run with its label.
class SelfTestChecker {
public:
    // Records a passed check, or ends the run with `label` as the failure.
    void check(const std::string& label, bool ok);
    // Ends the run with `label` as the failure.
    [[noreturn]] void fail(const std::string& label);

    const std::vector<std::string>& passed() const { return passed_; }

private:
    std::vector<std::string> passed_;
};

struct SelfTestResult {
    bool ok = false;
    std::vector<std::string> passed;  // labels of the checks that passed, in order
    std::string failed_label;         // set when !ok
};

// Runs a script of checks, stopping at the first failure. An exception escaping the
// script fails the check that was running: labels[number passed] when the script's
// labels are given, else a description of the exception.
SelfTestResult run_checks(const std::function<void(SelfTestChecker&)>& script,
                          const std::vector<std::string>& labels = {});

// The module's own checks, and their labels in the order they run.
void sync_selftest_script(SelfTestChecker& c);
const std::vector<std::string>& sync_selftest_labels();

// Runs the module's own checks.
SelfTestResult run_sync_selftest();

// The console output of a run: "SELFTEST OK  (N checks passed)" or "FAIL: label".
std::string selftest_report(const SelfTestResult& r);

}  // namespace velkor
