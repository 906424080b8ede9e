// The baseline for the adaptive decoder: the same letter and word logic, but every element is
// classified against a fixed threshold of two dits at the speed it was built for, and the gap
// limits use that fixed dit too.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor::bench {

class FixedDecoder {
public:
    FixedDecoder(double wpm, double letter_factor, double word_factor,
                 std::function<void(const std::string&)> on_text, std::function<void()> on_erase);

    void key_down(double t);
    void key_up(double t);
    void tick(double t);

private:
    double dit_;
    double letter_factor_;
    double word_factor_;
    std::function<void(const std::string&)> on_text_;
    std::function<void()> on_erase_;
    std::string elems_;
    std::optional<double> down_at_;
    std::optional<double> last_up_;
    bool space_due_ = false;
};

}  // namespace velkor::bench
