// The mixing stream with real threads: the hand-over racing the audio thread, and the real
// PortAudio stream on ALSA's file device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alsa_capture.h"
#include "audio/audio_error.h"
#include "audio/cw_player.h"
#include "audio/portaudio_device.h"
#include "audio/stream_tone.h"
#include "audio/tone_mixer.h"
#include "eventually.h"
#include "manual_device.h"
#include "morse/synth.h"
#include "record.h"
#include "stuck_device.h"

namespace velkor {
namespace {

using Block = std::vector<std::int16_t>;
using namespace std::chrono_literals;

bool contains(const Block& haystack, const Block& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Longest run of consecutive samples equal to v.
std::size_t longest_run(const Block& b, std::int16_t v) {
    std::size_t best = 0, run = 0;
    for (auto s : b) {
        run = (s == v) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

TEST(StreamHandOver, MessagesAndHaltsRacingTheAudioThreadPlayWholeOrNotAtAll) {
    ToneMixer mixer;
    std::atomic<bool> running{true};
    Block heard;
    heard.reserve(1 << 22);
    std::thread audio([&] {
        Block b(256);
        while (running.load()) {
            mixer.fill(b.data(), b.size());
            for (auto v : b)  // silence between messages is left out
                if (v != 0 && heard.size() < heard.capacity()) heard.push_back(v);
            std::this_thread::yield();
        }
    });

    std::mt19937 rng(7);
    struct Sent {
        std::int16_t value;
        std::size_t length;
        bool halted;
    };
    std::vector<Sent> sent;
    for (int i = 1; i <= 150; ++i) {
        const auto value = static_cast<std::int16_t>(i);
        const std::size_t length = 1 + rng() % 1500;
        const bool halt = rng() % 3 == 0;
        mixer.play_samples(Block(length, value));
        if (halt) {
            if (rng() % 2) std::this_thread::yield();
            mixer.halt();
            EXPECT_TRUE(mixer.msg_done());
        } else {
            ASSERT_TRUE(mixer.wait_done_for(10s)) << "message " << i;
        }
        sent.push_back({value, length, halt});
    }
    running = false;
    audio.join();
    ASSERT_LT(heard.size(), heard.capacity()) << "capture buffer too small for the check";
    // No block came out silent while a handed-over message was meant to sound.
    EXPECT_EQ(mixer.stats().silent_blocks, 0u);
    EXPECT_GT(mixer.stats().sounding_blocks, 0u);

    for (const Sent& s : sent) {
        std::size_t count = std::count(heard.begin(), heard.end(), s.value);
        if (s.halted) {
            EXPECT_LE(count, s.length) << "value " << s.value;
        } else {
            // Played whole, in one piece, once.
            EXPECT_EQ(count, s.length) << "value " << s.value;
            EXPECT_EQ(longest_run(heard, s.value), s.length) << "value " << s.value;
        }
    }
}

TEST(StreamHandOver, TableSwapsWhileTheToneSoundsFreeOnlyWhatTheAudioThreadLetGo) {
    ToneMixer mixer(600, 0.5);
    mixer.on();
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        Block b(256);
        while (running.load()) {
            mixer.fill(b.data(), b.size());
            ++blocks;
        }
    });
    for (int i = 0; i < 300; ++i) {
        mixer.set_tone(300 + 5 * (i % 100), 0.1 + (i % 9) / 10.0);
        if (i % 7 == 0) mixer.off();
        if (i % 11 == 0) mixer.on();
        mixer.play_samples(Block(300, 1));
        if (i % 2) mixer.halt();
    }
    const long seen = blocks.load();
    EXPECT_TRUE(eventually([&] { return blocks.load() > seen + 2; }));
    running = false;
    audio.join();
    EXPECT_EQ(mixer.freq(), 300 + 5 * 99);
}

TEST(StreamTone, WorksOverAnyDeviceAndClosesItOnce) {
    auto device = std::make_unique<testing::ManualDevice>();
    auto* dev = device.get();
    {
        StreamTone st(603, 0.4, std::move(device));
        const StreamTone::Opened opened = st.wait_open(10s);
        EXPECT_TRUE(opened.ok) << opened.error;
        EXPECT_EQ(opened.description, "manual device");
        EXPECT_TRUE(dev->started());
        EXPECT_EQ(st.rate(), 44100);
        EXPECT_EQ(st.freq(), 605);
        st.play_samples(Block(10, 9));
        EXPECT_FALSE(st.msg_done());
        st.close();
        EXPECT_TRUE(dev->closed());
        // Nothing will play any more: a waiting worker is released.
        EXPECT_TRUE(st.msg_done());
        st.close();
    }
}

// A device whose blocks the test computes, which grants what it is asked (34.8 ms by itself) and
// counts its re-opens.
class SteppingDevice : public testing::ManualDevice {
public:
    static constexpr double OWN = 0.0348;
    void ask_at_least(double seconds) override { floor_ = seconds; }
    Latency latency() const override {
        const double l = std::max(floor_.load(), OWN);
        return {l, l};
    }
    void reopen(ToneMixer& mixer) override {
        close();
        start(mixer);
        ++reopens;
    }
    std::atomic<int> reopens{0};

private:
    std::atomic<double> floor_{0};
};

TEST(StreamLatency, AGapUnderAMessageReopensTheDeviceDeeperOnlyOnceTheMessageIsOver) {
    auto owned = std::make_unique<SteppingDevice>();
    SteppingDevice& dev = *owned;
    StreamTone st(600, 0.6, std::move(owned), nullptr, AudioBuffer::Auto);
    testing::Record lines;
    st.set_log(lines.sink());
    ASSERT_TRUE(st.wait_open(5s).ok);
    ASSERT_TRUE(eventually([&] { return st.latency().asked > 0; }));
    EXPECT_DOUBLE_EQ(st.latency().asked, SteppingDevice::OWN);
    std::this_thread::sleep_for(1200ms);  // past the stream's settling second

    const Block msg(44100, 1000);
    st.play_samples(msg);
    dev.pump(4);
    st.mixer().count_stall();  // the device ran dry under the message
    // Longer than the quiet second: the message is still due, so nothing is re-opened.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(dev.reopens.load(), 0);
    EXPECT_TRUE(lines.items().empty());

    // The message plays out; a second later the device is re-opened deeper, once.
    dev.pump(200);
    ASSERT_TRUE(st.msg_done());
    ASSERT_TRUE(eventually([&] { return dev.reopens.load() > 0; }, 5s));
    EXPECT_NEAR(st.latency().asked, SteppingDevice::OWN * 1.5, 1e-9);
    EXPECT_EQ(lines.items(),
              std::vector<std::string>{"[PLAYER] stream re-opened (1 callback stall while sound "
                                       "was due): latency asked 52.2 ms, granted 52.2 ms"});
    // The next message goes through the re-opened device whole.
    st.play_samples(Block(1000, 7));
    const Block out = dev.pump(4);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1000, [](std::int16_t v) { return v == 7; }));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(dev.reopens.load(), 1);
    st.close();
}

// A stepping device whose next re-opens fail as a sound server that refuses the stream does.
class RefusingDevice : public SteppingDevice {
public:
    void reopen(ToneMixer& mixer) override {
        if (refusals.load() > 0) {
            --refusals;
            close();
            throw AudioError("PortAudioError", "Illegal combination of I/O devices");
        }
        SteppingDevice::reopen(mixer);
    }
    std::atomic<int> refusals{0};
};

TEST(StreamLatency, AReopenRefusedAtBothLatenciesIsTriedAgainUntilTheStreamPlays) {
    auto owned = std::make_unique<RefusingDevice>();
    RefusingDevice& dev = *owned;
    StreamTone st(600, 0.6, std::move(owned), nullptr, AudioBuffer::Auto);
    testing::Record lines;
    st.set_log(lines.sink());
    ASSERT_TRUE(st.wait_open(5s).ok);
    std::this_thread::sleep_for(1200ms);  // past the stream's settling second

    dev.refusals = 3;  // the deeper try, the try at the old latency, and one retry
    st.play_samples(Block(1000, 5));
    dev.pump(4);
    st.mixer().count_stall();
    dev.pump(4);
    ASSERT_TRUE(st.msg_done());
    ASSERT_TRUE(eventually([&] { return dev.refusals.load() == 0 && dev.reopens.load() == 1; }, 10s))
        << "the closed device was not opened again";
    EXPECT_NEAR(st.latency().asked, SteppingDevice::OWN, 1e-9);
    const std::vector<std::string> got = lines.items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(
        got[0].rfind("[PLAYER] stream could not be re-opened (1 callback stall while sound was due): ", 0),
        0u)
        << got[0];
    EXPECT_NE(got[0].find("trying again every second"), std::string::npos) << got[0];
    EXPECT_EQ(got[1], "[PLAYER] stream open again: latency asked 34.8 ms, granted 34.8 ms");
    // The next message plays whole through the device opened again.
    st.play_samples(Block(1000, 7));
    const Block out = dev.pump(4);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1000, [](std::int16_t v) { return v == 7; }));
    st.close();
}

// A message handed over while the device hangs in a re-open: the hand-over returns at once and
// the message counts as in progress; once the device is back it plays whole, or, halted
// meanwhile, it is over at once and never heard.
TEST(StreamLatency, AMessageHandedOverDuringAStuckReopenWaitsForTheDeviceNotTheCaller) {
    for (const bool halted : {false, true}) {
        SCOPED_TRACE(halted ? "halted" : "played");
        auto probe = std::make_shared<testing::StuckDevice::Probe>();
        auto owned = std::make_unique<testing::StuckReopenDevice>(probe);
        testing::StuckReopenDevice& dev = *owned;
        StreamTone st(600, 0.6, std::move(owned), nullptr, AudioBuffer::Auto);
        ASSERT_TRUE(st.wait_open(5s).ok);
        ASSERT_TRUE(eventually([&] { return st.latency().asked > 0; }));
        st.choose(AudioBuffer::Safe);  // re-opened at the next quiet second
        ASSERT_TRUE(probe->stuck_within(10s)) << "the device was not re-opened";

        const Block msg(1000, 7);
        std::atomic<bool> handed{false};
        std::thread worker([&] {
            st.play_samples(msg);
            handed = true;
        });
        const bool returned = eventually([&] { return handed.load(); });
        if (!returned) probe->release();
        worker.join();
        ASSERT_TRUE(returned) << "the hand-over waited for the re-open";
        EXPECT_FALSE(st.msg_done());
        EXPECT_FALSE(st.wait_done_for(0ns));
        if (halted) {
            st.halt();
            EXPECT_TRUE(st.msg_done());
        }

        probe->release();
        ASSERT_TRUE(eventually([&] { return dev.reopens.load() == 1; }));
        Block heard;
        for (int i = 0; i < 1000 && (!st.msg_done() || heard.size() < 8 * 256); ++i) {
            const Block b = dev.pump();
            heard.insert(heard.end(), b.begin(), b.end());
        }
        EXPECT_TRUE(st.msg_done());
        if (halted) {
            EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t v) { return v == 0; }));
        } else {
            EXPECT_TRUE(contains(heard, msg));
        }
        st.close();
        EXPECT_TRUE(probe->is_closed());
    }
}

TEST(DeviceThread, AStuckDeviceIsWaitedForOnceAndClosesItselfWhenItComesBack) {
    auto probe = std::make_shared<testing::StuckDevice::Probe>();
    auto t = std::make_unique<DeviceThread>(std::make_unique<testing::StuckDevice>(probe),
                                            std::make_shared<ToneMixer>());
    EXPECT_EQ(t->wait_started(50ms), DeviceThread::State::starting);
    EXPECT_FALSE(t->close(std::chrono::nanoseconds::zero()));
    // A later close, the destructor's included, does not wait for it again.
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        t->close(std::chrono::hours(1));
        t.reset();
        returned = true;
    });
    const bool ok = eventually([&] { return returned.load(); });
    probe->release();
    closer.join();
    EXPECT_TRUE(ok) << "the second close waited for the stuck device";
    EXPECT_TRUE(eventually([&] { return probe->is_closed(); }));
}

using Lines = testing::Record;

// Every wait on the real device is bounded: a machine whose audio library blocks (a stale JACK
// database in /dev/shm) fails these tests in seconds instead of hanging them.
constexpr auto OPEN_LIMIT = 20s;

// ALSA's file device is not paced: a real-time callback would spin a processor for as long as
// the stream is open, so these streams run theirs at normal priority.
std::unique_ptr<StreamTone> file_stream(double freq = 600, double volume = 0.6) {
    return std::make_unique<StreamTone>(freq, volume, std::make_unique<PortAudioDevice>(false));
}

class RealStream : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = std::make_unique<testing::AlsaCapture>();
        const std::optional<bool> alsa = testing::AlsaCapture::alsa_available(OPEN_LIMIT);
        ASSERT_TRUE(alsa.has_value())
            << "PortAudio did not initialise within the limit (a stale JACK database?)";
        if (!*alsa)
            GTEST_SKIP() << "PortAudio has no ALSA host API here, so no headless device can be set up";
    }
    static void open(StreamTone& st) {
        const StreamTone::Opened opened = st.wait_open(OPEN_LIMIT);
        ASSERT_TRUE(opened.ok) << opened.error;
        EXPECT_EQ(opened.description.rfind("'default' (ALSA), latency ", 0), 0u) << opened.description;
    }
    std::unique_ptr<testing::AlsaCapture> capture_;
};

TEST_F(RealStream, PlaysAMessageOnTheDefaultDevice) {
    const Block msg = build_samples("PARIS", 25, std::nullopt, 650, 0.7, 44100);
    {
        auto st = file_stream();
        ASSERT_NO_FATAL_FAILURE(open(*st));
        st->play_samples(msg);
        ASSERT_TRUE(st->wait_done_for(20s));
        st->close();
        EXPECT_EQ(st->mixer().stats().silent_blocks, 0u);
    }
    const Block heard = capture_->samples();
    ASSERT_GE(heard.size(), msg.size());
    EXPECT_TRUE(contains(heard, msg)) << "the message's samples were not played as they are";
}

TEST_F(RealStream, SidetoneRampsInWithoutAClick) {
    auto st = file_stream(700, 0.5);
    ASSERT_NO_FATAL_FAILURE(open(*st));
    st->on();
    ASSERT_TRUE(eventually([&] { return st->mixer().idx() > 4000; }));
    st->off();
    ASSERT_TRUE(eventually([&] { return st->mixer().gain() == 0.0; }));
    st->close();

    ToneMixer reference(700, 0.5);
    reference.on();
    Block expected(4000);
    reference.fill(expected.data(), expected.size());
    const Block heard = capture_->samples();
    EXPECT_TRUE(contains(heard, expected)) << "the ramped sidetone was not heard";
}

TEST_F(RealStream, PlayerUsesTheStreamAndPlaysThroughIt) {
    Lines lines;
    std::atomic<int> done{0};
    Block msg = build_samples("TEST", 20, std::nullopt, 600, 0.6, 44100);
    std::filesystem::path scratch;
    {
        PlayerOptions opt = PlayerOptions::defaults();
        opt.open_stream = [] { return file_stream(); };
        opt.log = lines.sink();
        Player p(std::move(opt));
        scratch = p.scratch_dir();
        ASSERT_TRUE(eventually([&] { return p.output_settled(); }, OPEN_LIMIT));
        EXPECT_TRUE(p.has_stream());
        EXPECT_EQ(p.sidetone_backend(), "fast (PortAudio)");
        p.play({"TEST", 20, std::nullopt, 600, 0.6, [&] { ++done; }});
        ASSERT_TRUE(eventually([&] { return done.load() == 1; }, 20s));
        p.close();
    }
    // One line names the output, nothing else is reported.
    const auto l = lines.items();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].rfind("[PLAYER] PortAudio output: 'default' (ALSA), latency ", 0), 0u) << l[0];
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_TRUE(contains(capture_->samples(), msg));
}

TEST(RealStreamUnavailable, PlayerReportsItAndFallsBackToTheFileBackEnds) {
    testing::AlsaCapture no_device(false);
    Lines lines;
    PlayerOptions opt = PlayerOptions::defaults();
    opt.log = lines.sink();
    Player p(std::move(opt));
    ASSERT_TRUE(eventually([&] { return p.output_settled(); }, OPEN_LIMIT));
    if (p.has_stream()) GTEST_SKIP() << "an output device other than ALSA's is present";
    const auto l = lines.items();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].rfind("[PLAYER] PortAudio sidetone unavailable: PortAudioError('", 0), 0u) << l[0];
    EXPECT_EQ(p.sidetone_backend(), "none");
    std::atomic<bool> done{false};
    p.play({"E", 40, std::nullopt, 600, 0.6, [&] { done = true; }});
    EXPECT_TRUE(eventually([&] { return done.load(); }));
}

}  // namespace
}  // namespace velkor
