// The audio module's Player behind the window's PlayerPort.
#include "app/player_adapter.h"

#include <memory>

namespace velkor {

namespace {

class RealPlayer : public PlayerPort {
public:
    // The options are taken by value and moved into the Player, which the adapter owns outright,
    // so both end together.
    explicit RealPlayer(PlayerOptions options) : p_(std::move(options)) {}

    void play(const std::string& text, double wpm, std::optional<double> fwpm, double freq, double volume,
              std::function<void()> on_done, const std::string& tag) override {
        // on_done arrives by value and is moved on, so the callback is not copied a second time
        // here.
        p_.play(text, wpm, fwpm, freq, volume, std::move(on_done), tag);
    }
    // The default of no tag is declared on PlayerPort::stop; callers holding a PlayerPort get it
    // from there, so it is not repeated.
    void stop(const std::optional<std::string>& tag) override { p_.stop(tag); }
    void sidetone_prepare(double freq, double volume) override { p_.sidetone_prepare(freq, volume); }
    void sidetone_on(double freq, double volume) override { p_.sidetone_on(freq, volume); }
    void sidetone_off() override { p_.sidetone_off(); }
    std::string sidetone_backend() const override { return p_.sidetone_backend(); }
    void set_debug(bool on) override { p_.set_debug(on); }
    void set_audio_buffer(AudioBuffer buffer) override { p_.set_audio_buffer(buffer); }
    std::optional<double> output_latency() const override { return p_.output_latency(); }
    void close() override { p_.close(); }

private:
    Player p_;
};

}  // namespace

// Needs only the buffer choice: PlayerOptions::defaults fills in the rest.
std::unique_ptr<PlayerPort> make_player(AudioBuffer buffer) {
    return std::make_unique<RealPlayer>(PlayerOptions::defaults(buffer));
}

// For a caller that has built the whole set of options itself.
std::unique_ptr<PlayerPort> make_player(PlayerOptions options) {
    return std::make_unique<RealPlayer>(std::move(options));
}

}  // namespace velkor
