/*
 * Runs the simulated radios on one io_context thread and lets other threads use them through
 * blocking calls. start() checks the configuration and builds the core and the optional control
 * server before that thread exists, then launches it. From then on queries and commands reach the
 * core through on_io(), which posts a task and waits for its result, until stop() joins the
 * thread. The log takes another way: it has its own mutex and condition variable, so it can be
 * read or waited on without the io thread.
 */
#include "tools/radio_sim/radio_sim.h"

#include <future>
#include <stdexcept>

#include "tools/radio_sim/control_server.h"
#include "tools/radio_sim/sim_control.h"
#include "tools/radio_sim/sim_core.h"

namespace velkor::radiosim {

namespace {
constexpr std::size_t kMaxLogLines = 200000;  // older lines are forgotten
}

RadioSim::RadioSim(SimConfig cfg) : cfg_(std::move(cfg)) {}

// Destroying a joinable std::thread ends the program, so the io thread must be joined first.
RadioSim::~RadioSim() {
    stop();
}

void RadioSim::set_log_sink(std::function<void(const std::string&)> sink) {
    sink_ = std::move(sink);
}

void RadioSim::add_log(const std::string& line) {
    {
        std::lock_guard lock(log_mutex_);
        // Half the limit goes at once, so the costly shift of the vector is rare: at 200000 lines
        // the oldest 100000 are erased, and the new line makes 100001.
        if (log_.size() >= kMaxLogLines) log_.erase(log_.begin(), log_.begin() + kMaxLogLines / 2);
        log_.push_back(line);
    }
    // The lock is released by now, so the sink may call log_lines() or log_size() without blocking
    // on a mutex its own thread holds.
    log_cv_.notify_all();
    if (sink_) sink_(line);
    // Null while start() is still building the core, and when no control port is configured; lines
    // logged then reach only the memory log and the sink.
    if (control_) control_->broadcast(line);
}

void RadioSim::start() {
    if (running()) return;
    validate(cfg_);
    // A context stopped by an earlier stop() would make run() return at once; this lets the
    // simulator be started again.
    io_.restart();
    // Sockets and terminals are opened here, before the io thread exists.
    core_ = std::make_unique<SimCore>(
        io_, cfg_, [this](const std::string& l) { add_log(l); }, ble_factory_);
    if (cfg_.control_port >= 0) {
        try {
            control_ = std::make_unique<ControlServer>(io_, cfg_.bind, cfg_.control_port,
                                                       [this](const std::string& line) {
                                                           auto res = run_control_command(*core_, line);
                                                           // Runs before the answer lines are handed back to
                                                           // the control server.
                                                           if (res.quit && on_quit_) on_quit_();
                                                           return res.lines;
                                                       });
        } catch (...) {
            // The thread has not started, so stop() would do nothing here; the core is released by
            // hand to close what it opened.
            core_.reset();
            throw;
        }
    }
    thread_ = std::thread([this] {
        // Without the guard run() would return whenever no operation is pending, and later posted
        // tasks would find no loop.
        auto guard = asio::make_work_guard(io_);
        io_.run();
    });
}

void RadioSim::stop() {
    if (!running()) return;
    // Endpoints are used on the io thread only, so closing them is posted there; io_.stop() comes
    // last and makes run() return.
    asio::post(io_, [this] {
        if (control_) control_->stop();
        if (core_) core_->stop();
        io_.stop();
    });
    thread_.join();
    // Handlers still queued (commands posted while stopping, cancelled
    // operations) run now against closed endpoints, then everything goes.
    io_.restart();
    // poll() runs what is ready and never waits for new events, so this cannot hang.
    io_.poll();
    // The server goes before the core because its command callback dereferences core_.
    control_.reset();
    core_.reset();
}

template <class F>
auto RadioSim::on_io(F&& f) -> decltype(f()) {
    if (!running()) throw std::logic_error("the simulator is not running");
    // A call made on the io thread itself, from the log sink for instance, would wait forever for
    // a task only that thread can run.
    if (thread_.get_id() == std::this_thread::get_id()) return f();
    // The task belongs to the posted handler: if the loop stops before running
    // it, dropping the handler breaks the promise instead of leaving us waiting.
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::forward<F>(f));
    auto fut = task->get_future();
    asio::post(io_, [task] { (*task)(); });
    // An exception thrown by f is kept in the future and rethrown here, in the calling thread;
    // snapshot() reports an unknown radio this way.
    return fut.get();
}

int RadioSim::tcp_port(const std::string& radio_id) const {
    auto* self = const_cast<RadioSim*>(this);
    return self->on_io([&] {
        auto* n = core_->radio(radio_id);
        // An unknown radio id gives -1 too, just like a radio without a TCP endpoint.
        return n && n->tcp() ? n->tcp()->port() : -1;
    });
}

std::string RadioSim::pty_path(const std::string& radio_id) const {
    auto* self = const_cast<RadioSim*>(this);
    return self->on_io([&] {
        auto* n = core_->radio(radio_id);
        return n && n->pty() ? n->pty()->path() : std::string();
    });
}

std::string RadioSim::ble_address(const std::string& radio_id) const {
    auto* self = const_cast<RadioSim*>(this);
    return self->on_io([&] {
        auto* n = core_->radio(radio_id);
        return n && n->ble() ? n->ble()->address() : std::string();
    });
}

int RadioSim::control_port() const {
    auto* self = const_cast<RadioSim*>(this);
    return self->on_io([&] { return control_ ? control_->port() : -1; });
}

std::vector<std::string> RadioSim::command(const std::string& line) {
    return on_io([&] {
        auto res = run_control_command(*core_, line);
        // Only the lines are passed on: a "quit" given here does not call the quit handler, unlike
        // one from a control client.
        return res.lines;
    });
}

void RadioSim::must(const std::string& line) {
    auto out = command(line);
    // rfind at position 0 is a prefix test on the last line; an empty answer counts as success.
    if (!out.empty() && out.back().rfind("error", 0) == 0) throw std::runtime_error(line + ": " + out.back());
}

void RadioSim::inject(const std::string& channel, const std::string& station, const std::string& text,
                      std::uint32_t timestamp) {
    // Goes straight to the core and not through a command line, so spaces in the arguments need no
    // parsing.
    on_io([&] { core_->inject_channel_text(core_->resolve_channel(channel), station, text, timestamp); });
}

void RadioSim::mute(const std::string& radio_id, bool on) {
    must("fault " + radio_id + " mute " + (on ? "on" : "off"));
}
void RadioSim::slow_flash(const std::string& radio_id, int ms) {
    must("fault " + radio_id + " flash " + std::to_string(ms));
}
void RadioSim::delay(const std::string& radio_id, int ms) {
    must("fault " + radio_id + " delay " + std::to_string(ms));
}
void RadioSim::drop(const std::string& radio_id) {
    must("fault " + radio_id + " drop");
}
void RadioSim::garbage(const std::string& radio_id, const std::string& hex) {
    must("fault " + radio_id + " garbage" + (hex.empty() ? "" : " " + hex));
}
void RadioSim::refuse_rename(const std::string& radio_id, std::optional<int> err_code) {
    // An error code of 3 sends "rename refuse 3"; no code sends "rename ok".
    must("fault " + radio_id + " rename " +
         (err_code ? "refuse " + std::to_string(*err_code) : std::string("ok")));
}

RadioSnapshot RadioSim::snapshot(const std::string& radio_id) {
    // All values are copied in one task on the io thread, so no other handler can change the radio
    // between two fields.
    return on_io([&] {
        auto* n = core_->radio(radio_id);
        if (!n) throw std::invalid_argument("no radio '" + radio_id + "'");
        const auto& r = n->radio();
        RadioSnapshot s;
        s.name = r.name();
        s.battery_mv = r.battery_mv();
        s.clock = r.now();
        s.queued = r.queued();
        s.app_target_ver = r.app_target_ver();
        for (const auto& c : r.channels()) s.channels.emplace_back(c.name, c.secret);
        s.tcp_client = n->tcp() && n->tcp()->connected();
        s.pty_open = n->pty() && n->pty()->connected();
        return s;
    });
}

std::vector<std::string> RadioSim::log_lines() const {
    std::lock_guard lock(log_mutex_);
    return log_;
}

std::size_t RadioSim::log_size() const {
    std::lock_guard lock(log_mutex_);
    return log_.size();
}

std::optional<std::size_t> RadioSim::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout,
                                                  std::size_t from) const {
    std::unique_lock lock(log_mutex_);
    std::optional<std::size_t> found;
    // The predicate is tested before the first wait, so a line already logged is found at once,
    // and again at the timeout. Each test rescans from `from` and reports the first match.
    log_cv_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < log_.size(); ++i) {
            if (log_[i].find(needle) != std::string::npos) {
                found = i;
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace velkor::radiosim
