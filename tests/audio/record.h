// A thread-safe list of texts the code under test reports from its own threads: completions,
// "[PLAYER]" lines.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velkor::testing {

class Record {
public:
    void add(std::string s) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(s));
    }
    std::vector<std::string> items() const {
        std::lock_guard lock(m_);
        return items_;
    }
    // A completion callback that records `name`.
    std::function<void()> done(std::string name) {
        return [this, name] { add(name); };
    }
    // A log sink that records every line.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& s) { add(s); };
    }
    void clear() {
        std::lock_guard lock(m_);
        items_.clear();
    }
    bool has(const std::string& s) const {
        const auto v = items();
        return std::find(v.begin(), v.end(), s) != v.end();
    }
    // The texts that begin with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : items())
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> items_;
};

}  // namespace velkor::testing
