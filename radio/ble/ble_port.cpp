/*
 * Runs scans and connections to a radio on one Bluetooth thread and offers them to callers on
 * other threads. A connection goes through a fixed chain: find the device, pair if it is not
 * bonded, wait until an earlier connection to it has ended, connect, read the services, turn
 * notifications on. After that, writes leave one at a time and notifications come back as frames.
 * The outer port object guards the owner's callbacks with a mutex and passes work inward by
 * posting it; the inner session takes no lock because its steps run on the Bluetooth thread.
 */
#include "radio/ble/ble_port.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QElapsedTimer>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "radio/ble/controller_closing.h"
#include "radio/ble/qt_event_thread.h"
#include "radio/ble/system_pairing.h"

namespace velkor::ble {

namespace {

using K = BleError::Kind;

const QBluetoothUuid kService{QString::fromLatin1(NUS_SERVICE)};
// The names are from the radio's side: frames for the radio are written to kRx, and its own frames
// arrive as notifications of kTx.
const QBluetoothUuid kRx{QString::fromLatin1(NUS_RX)};
const QBluetoothUuid kTx{QString::fromLatin1(NUS_TX)};

// Errors travel as exception_ptr because they are handed to callbacks from inside Qt signal
// handlers, where there is no caller to throw to. The radio list is filled for SeveralFound.
std::exception_ptr fail(K kind, const std::string& text, std::vector<BleRadio> found = {}) {
    return std::make_exception_ptr(BleError(kind, text, std::move(found)));
}

// Scans and sessions do their work on the Bluetooth thread, so the log callback is called there
// and not on the thread that asked for the connection.
void say(const BleOptions& o, const std::string& line) {
    if (o.log) o.log("[MESHRX] BLE " + line);
}

std::string seconds(qint64 ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

BleRadio radio_of(const QBluetoothDeviceInfo& d) {
    return {d.name().toStdString(), d.address().toString().toStdString(), d.rssi()};
}

// Goes by the service UUIDs the device advertises; no connection is made to find out.
bool is_radio(const QBluetoothDeviceInfo& d) {
    return d.serviceUuids().contains(kService);
}

// A missing or switched-off adapter, or nothing.
std::exception_ptr adapter_problem(QBluetoothAddress& adapter) {
    const auto adapters = QBluetoothLocalDevice::allDevices();
    if (adapters.isEmpty())
        return fail(K::AdapterMissing, "no Bluetooth adapter found (is the Bluetooth service running?)");
    // With several adapters the first one is used. The address is handed back to the caller, which
    // gives it to the discovery agent.
    adapter = adapters.first().address();
    QBluetoothLocalDevice local(adapter);
    if (local.hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        return fail(K::AdapterOff,
                    "the Bluetooth adapter " + adapter.toString().toStdString() + " is switched off");
    return nullptr;
}

// One scan on the Bluetooth thread: for `wanted` (ends as soon as it is seen), or for every
// radio that advertises the service. Deletes itself after `done`.
class Scan {
public:
    using Done = std::function<void(std::vector<QBluetoothDeviceInfo>, std::exception_ptr)>;

    static void run(const BleOptions& options, QString wanted, Done done) {
        QBluetoothAddress adapter;
        // An adapter problem is reported at once, so done may run before this function returns.
        if (auto problem = adapter_problem(adapter)) {
            done({}, problem);
            return;
        }
        // No pointer is kept: the object stays alive through its agent's signals until end()
        // schedules its deletion.
        new Scan(options, adapter, std::move(wanted), std::move(done));
    }

private:
    Scan(const BleOptions& options, const QBluetoothAddress& adapter, QString wanted, Done done)
        : options_(options), wanted_(std::move(wanted)), done_(std::move(done)), agent_(adapter) {
        say(options_, "scan " + seconds(options_.scan_time.count()) + " for " +
                          (wanted_.isEmpty() ? std::string("radios with the MeshCore service")
                                             : wanted_.toStdString()));
        agent_.setLowEnergyDiscoveryTimeout(static_cast<int>(options_.scan_time.count()));
        QObject::connect(&agent_, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &agent_,
                         [this](const QBluetoothDeviceInfo& d) { seen(d); });
        QObject::connect(&agent_, &QBluetoothDeviceDiscoveryAgent::finished, &agent_,
                         [this] { end(nullptr); });
        // Cancelling counts as a normal end, because seen() stops the agent itself once the wanted
        // device has turned up.
        QObject::connect(&agent_, &QBluetoothDeviceDiscoveryAgent::canceled, &agent_,
                         [this] { end(nullptr); });
        QObject::connect(&agent_, &QBluetoothDeviceDiscoveryAgent::errorOccurred, &agent_,
                         [this](QBluetoothDeviceDiscoveryAgent::Error e) {
                             if (e == QBluetoothDeviceDiscoveryAgent::PoweredOffError)
                                 end(fail(K::AdapterOff, "the Bluetooth adapter is switched off"));
                             else if (e == QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError)
                                 end(fail(K::AdapterMissing, "no Bluetooth adapter found"));
                             else
                                 end(fail(K::ConnectFailed,
                                          "Bluetooth scan failed: " + agent_.errorString().toStdString()));
                         });
        clock_.start();
        agent_.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    }

    void seen(const QBluetoothDeviceInfo& d) {
        const bool match = wanted_.isEmpty()
                               ? is_radio(d)
                               : d.address().toString().compare(wanted_, Qt::CaseInsensitive) == 0;
        if (!match) return;
        // A device can be reported more than once in a scan. Keeping one entry per address stops a
        // single radio from looking like several to Session::start.
        for (const auto& f : found_)
            if (f.address() == d.address()) return;
        found_.push_back(d);
        const BleRadio r = radio_of(d);
        say(options_,
            "found " + who(r) + " rssi " + std::to_string(r.rssi) + " after " + seconds(clock_.elapsed()));
        if (!wanted_.isEmpty()) agent_.stop();
    }

    // Several signals can lead here for one scan. The flag is set before the agent is stopped, so
    // a canceled signal raised by that stop returns at the top and done_ runs a single time.
    void end(std::exception_ptr error) {
        if (ended_) return;
        ended_ = true;
        if (agent_.isActive()) agent_.stop();
        if (!error)
            say(options_, "scan done after " + seconds(clock_.elapsed()) + ": " +
                              std::to_string(found_.size()) + (found_.size() == 1 ? " device" : " devices"));
        // The agent may still be inside its signal: delete once it has returned.
        QTimer::singleShot(0, QtEventThread::instance().context(), [this] { delete this; });
        // The deletion above waits for the event loop, so the members are still valid here. On an
        // error the list may hold devices found before it; callers look at the error first.
        done_(found_, error);
    }

    BleOptions options_;
    QString wanted_;
    Done done_;
    QBluetoothDeviceDiscoveryAgent agent_;
    std::vector<QBluetoothDeviceInfo> found_;
    QElapsedTimer clock_;
    bool ended_ = false;
};

// One connection, on the Bluetooth thread only: scan (when needed), pairing, connection,
// service discovery, notifications on; then writes one at a time and notifications in.
class Session {
public:
    // Called on the Bluetooth thread. opened comes at most once, with null for success; closed can
    // follow a successful opened, also at most once, and is not used for a failed connect.
    struct Sink {
        std::function<void(std::exception_ptr)> opened;
        std::function<void(Bytes)> frame;
        std::function<void(std::string)> closed;
        // The radio to connect to is known (given, or found by the scan).
        std::function<void(std::string)> chosen;
    };

    // Just stores its arguments, because Port::begin runs it on the opener's thread. The timer,
    // the controller and the service object are made later, on the Bluetooth thread.
    Session(std::string address, BleOptions options, Sink sink)
        : address_(QString::fromStdString(address)), options_(std::move(options)), sink_(std::move(sink)) {}

    // Normally posted to the Bluetooth thread by Port::close. Port::begin deletes a session
    // directly when start() could not be posted; the Qt pointers are then still null. Queued
    // writes get no answer from here, as Port has already taken their callbacks out.
    ~Session() {
        // A scan, a pairing or a wait for an earlier connection to end may still answer.
        *alive_ = false;
        // A pairing still asking is ended with the connect, in the system too: left alone it
        // would wait for its PIN for minutes and stand in the way of the next connect's.
        if (cancel_pairing_) cancel_pairing_();
        delete deadline_;
        if (service_) {
            service_->disconnect();  // no signals into a session that is going
            service_->deleteLater();
        }
        if (controller_) {
            controller_->disconnect();
            // Deleted once the disconnect has gone through: a new connection to the device
            // waits for that.
            ControllerClosing::instance().close(device_.address().toString(), controller_);
        }
    }

    void start() {
        // Made here but started in connect_device, so that neither the scan nor the time a person
        // needs to type the PIN counts against connect_time.
        deadline_ = new QTimer;
        deadline_->setSingleShot(true);
        QObject::connect(deadline_, &QTimer::timeout, deadline_, [this] {
            failed(fail(K::TimedOut, "Bluetooth connection to " + target() + " timed out"));
        });
        // A device the system already knows is used without a scan. With no address there is
        // nothing to look up, and the scan has to find the radio.
        const auto known = address_.isEmpty() ? std::nullopt : system_device_name(address_);
        if (known) {
            say(options_, "the system knows " + address_.toStdString());
            QBluetoothDeviceInfo d(QBluetoothAddress(address_), *known, 0);
            // This device info is built by hand, not taken from an advertisement, so it has to be
            // marked as Low Energy here. Its signal strength is unknown and stands at 0.
            d.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
            QBluetoothAddress adapter;
            // The scan would have made this check; on the path without one it is made here. The
            // adapter's address is not needed further.
            if (auto problem = adapter_problem(adapter)) {
                failed(problem);
                return;
            }
            pair_then_connect(d);
            return;
        }
        // Captured by value because the scan belongs to itself and can outlive this session. The
        // flag must be read before anything reached through this, which may be gone by then.
        auto alive = alive_;
        Scan::run(
            options_, address_, [this, alive](std::vector<QBluetoothDeviceInfo> found, std::exception_ptr e) {
                if (!*alive) return;
                if (e) return failed(e);
                if (found.empty()) {
                    if (address_.isEmpty())
                        return failed(fail(K::NotFound, "no MeshCore radio found by a Bluetooth scan of " +
                                                            seconds(options_.scan_time.count())));
                    return failed(fail(K::NotFound, "Bluetooth device " + address_.toStdString() +
                                                        " not found (scanned " +
                                                        seconds(options_.scan_time.count()) + ")"));
                }
                // Happens when no address was given: a scan for one address keeps at most one
                // entry.
                if (found.size() > 1) {
                    std::vector<BleRadio> radios;
                    std::string list;
                    for (const auto& d : found) {
                        radios.push_back(radio_of(d));
                        list += (list.empty() ? "" : ", ") + who(radios.back());
                    }
                    return failed(fail(
                        K::SeveralFound,
                        "several MeshCore radios in range: " + list + "; choose one by its address", radios));
                }
                pair_then_connect(found.front());
            });
    }

    // A frame handed in before the connection is ready waits in the queue, and ready() starts
    // sending it.
    void write(Bytes frame, BlePort::WriteDone done) {
        writes_.push_back({std::move(frame), std::move(done)});
        next_write();
    }

private:
    struct Write {
        Bytes frame;
        BlePort::WriteDone done;
    };

    // Before a device is chosen radio_ is still blank, so the messages fall back to the requested
    // address.
    std::string target() const {
        if (radio_.address.empty())
            return address_.isEmpty() ? std::string("the radio") : address_.toStdString();
        return who(radio_);
    }

    void pair_then_connect(const QBluetoothDeviceInfo& d) {
        device_ = d;
        radio_ = radio_of(d);
        // Reported before pairing, so the owner can read the address even when the pairing or the
        // connect then fails.
        sink_.chosen(radio_.address);
        if (system_paired(d.address().toString())) {
            say(options_, "bonded with " + who(radio_));
            connect_device();
            return;
        }
        say(options_, "pairing with " + who(radio_) + " (asking for the PIN)");
        auto alive = alive_;
        // The answer can come long after this call, when the session may be gone, hence the same
        // flag as for the scan. The returned function lets the destructor end a pairing that is
        // still asking.
        cancel_pairing_ = system_pair(radio_, options_.ask_pin, [this, alive](std::exception_ptr e) {
            if (!*alive) return;
            if (e) return failed(e);
            say(options_, "paired with " + who(radio_));
            connect_device();
        });
    }

    void connect_device() {
        // The limit covers the wait for an earlier connection as well as the connect, the service
        // discovery and turning notifications on. ready() and failed() stop it.
        deadline_->start(static_cast<int>(options_.connect_time.count()));
        auto alive = alive_;
        const bool now =
            ControllerClosing::instance().when_clear(device_.address().toString(), [this, alive] {
                if (*alive) open_controller();
            });
        if (!now) say(options_, "waiting for the earlier connection to " + who(radio_) + " to end");
    }

    void open_controller() {
        say(options_, "connecting to " + who(radio_));
        clock_.start();
        // The controller has no parent; the destructor hands it to ControllerClosing, which sees
        // to its end. The signals are connected before connectToDevice so that none is missed.
        controller_ = QLowEnergyController::createCentral(device_);
        QObject::connect(controller_, &QLowEnergyController::connected, controller_, [this] {
            say(options_, "connected after " + seconds(clock_.elapsed()) + ", reading services");
            controller_->discoverServices();
        });
        QObject::connect(controller_, &QLowEnergyController::discoveryFinished, controller_,
                         [this] { services_read(); });
        QObject::connect(controller_, &QLowEnergyController::disconnected, controller_,
                         [this] { dropped(); });
        QObject::connect(
            controller_, &QLowEnergyController::errorOccurred, controller_,
            [this](QLowEnergyController::Error e) {
                // Until the session is open an error is the result of the connect; afterwards it
                // means the link is lost. If disconnected follows for the same event, done_ keeps
                // it from being reported twice.
                if (!open_) {
                    failed(fail(
                        e == QLowEnergyController::UnknownRemoteDeviceError ? K::NotFound : K::ConnectFailed,
                        "Bluetooth connection to " + who(radio_) +
                            " failed: " + controller_->errorString().toStdString()));
                } else {
                    dropped();
                }
            });
        controller_->connectToDevice();
    }

    void services_read() {
        // The device may have been chosen by address alone, so it has not yet been shown to offer
        // the service.
        if (!controller_->services().contains(kService))
            return failed(fail(K::ConnectFailed, who(radio_) + " has no MeshCore (Nordic UART) service"));
        service_ = controller_->createServiceObject(kService);
        if (!service_)
            return failed(fail(K::ConnectFailed, "cannot use the MeshCore service of " + who(radio_)));
        QObject::connect(service_, &QLowEnergyService::stateChanged, service_,
                         [this](QLowEnergyService::ServiceState s) {
                             // The state passes through others on the way; the characteristics can
                             // be looked up once the details have been read.
                             if (s == QLowEnergyService::RemoteServiceDiscovered) characteristics_read();
                         });
        QObject::connect(service_, &QLowEnergyService::characteristicChanged, service_,
                         [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                             // Notifications that arrive before opened has been reported are
                             // dropped, so the owner gets no frame ahead of it.
                             if (c.uuid() != kTx || !open_) return;
                             sink_.frame(Bytes(value.begin(), value.end()));
                         });
        // The one descriptor this session writes is the notification switch, so its confirmation
        // means the connection is ready for use.
        QObject::connect(service_, &QLowEnergyService::descriptorWritten, service_,
                         [this](const QLowEnergyDescriptor&, const QByteArray&) { ready(); });
        QObject::connect(service_, &QLowEnergyService::characteristicWritten, service_,
                         [this](const QLowEnergyCharacteristic&, const QByteArray&) { write_done({}); });
        QObject::connect(
            service_, &QLowEnergyService::errorOccurred, service_, [this](QLowEnergyService::ServiceError e) {
                // A failed write costs that frame and the queue goes on. Other service errors fail
                // the connect while it is still being made; once open, the loss of the link is
                // reported through the controller.
                if (e == QLowEnergyService::CharacteristicWriteError && writing_) {
                    write_done("ble_write_failed");
                } else if (!open_) {
                    failed(fail(K::ConnectFailed, "the MeshCore service of " + who(radio_) +
                                                      " failed (error " + std::to_string(int(e)) + ")"));
                }
            });
        // Skips reading the characteristics' values, which are not used here; their handles and
        // descriptors are enough.
        service_->discoverDetails(QLowEnergyService::SkipValueDiscovery);
    }

    void characteristics_read() {
        rx_ = service_->characteristic(kRx);
        const QLowEnergyCharacteristic tx = service_->characteristic(kTx);
        // Without this descriptor notifications cannot be turned on, and the radio's frames would
        // not arrive, so its absence fails the connect.
        const QLowEnergyDescriptor ccc = tx.clientCharacteristicConfiguration();
        if (!rx_.isValid() || !tx.isValid() || !ccc.isValid())
            return failed(fail(K::ConnectFailed, who(radio_) + " lacks the MeshCore characteristics"));
        say(options_, "services read after " + seconds(clock_.elapsed()) + ", mtu " +
                          std::to_string(controller_->mtu()) + "; turning notifications on");
        // The value 1 as 16 bits, low byte first, switches notifications on; descriptorWritten
        // then leads to ready().
        service_->writeDescriptor(ccc, QByteArray::fromHex("0100"));
    }

    void ready() {
        // A confirmation that comes after the time-out has already failed the connect must not
        // open the session.
        if (open_ || done_) return;
        // Set before opened is reported and before the queue is started, since next_write() sends
        // nothing while it is false.
        open_ = true;
        deadline_->stop();
        say(options_, "ready after " + seconds(clock_.elapsed()));
        sink_.opened(nullptr);
        next_write();
    }

    // Ends the connect attempt; once the session is open or finished it does nothing. Clearing the
    // shared flag makes late answers from a scan, a pairing or a wait return at once. The object
    // itself stays until Port deletes it.
    void failed(std::exception_ptr e) {
        if (done_ || open_) return;
        done_ = true;
        *alive_ = false;
        if (deadline_) deadline_->stop();
        // Rethrown here just to get at the message for the log; the pointer itself is passed on
        // unchanged.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            say(options_, std::string("failed: ") + x.what());
        }
        sink_.opened(e);
    }

    void dropped() {
        if (!open_) {
            // A link that ends before the session is open is reported through opened as a failed
            // connect, not through closed.
            failed(fail(K::ConnectFailed, who(radio_) + " ended the Bluetooth connection while connecting"));
            return;
        }
        if (done_) return;
        done_ = true;
        // Cleared first, so that nothing more is sent while the queued writes are being answered.
        open_ = false;
        say(options_, "connection to " + who(radio_) + " lost");
        // The loss first: the owner hears why before its write in flight fails.
        sink_.closed("ble_disconnect");
        for (auto& w : writes_) w.done("ble_disconnect");
        writes_.clear();
    }

    void next_write() {
        // One write is in flight at a time. This is called after every change that may free the
        // way, and it returns when the session is not open, is busy or has nothing queued.
        if (!open_ || writing_ || writes_.empty()) return;
        const Bytes& f = writes_.front().frame;
        if (f.empty() || f.size() > MAX_WRITE) {
            // A frame that cannot be sent is answered with an error without touching the radio.
            // write_done removes it and moves on to the next, so it does not block the queue.
            write_done("ble_write_failed: a frame of " + std::to_string(f.size()) + " bytes");
            return;
        }
        writing_ = true;
        // Writing with response makes Qt report characteristicWritten, and that confirmation is
        // what releases the next frame.
        service_->writeCharacteristic(
            rx_, QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size())),
            QLowEnergyService::WriteWithResponse);
    }

    // Answers the front entry, which is the write in flight or one just refused; an empty error
    // means success. The queue can already be empty when a confirmation arrives after dropped()
    // has cleared it.
    void write_done(const std::string& error) {
        if (writes_.empty()) return;
        auto done = std::move(writes_.front().done);
        // Removed before the callback runs, so the queue is consistent by the time the owner
        // learns the result.
        writes_.pop_front();
        writing_ = false;
        if (done) done(error);
        next_write();
    }

    // Empty when the caller leaves the choice to the scan.
    QString address_;
    BleOptions options_;
    Sink sink_;
    QBluetoothDeviceInfo device_;
    BleRadio radio_;
    QLowEnergyController* controller_ = nullptr;
    QLowEnergyService* service_ = nullptr;
    QLowEnergyCharacteristic rx_;
    QTimer* deadline_ = nullptr;  // made on the Bluetooth thread, where it runs
    QElapsedTimer clock_;
    // While writing_ is true the front entry is the one in flight; it stays here until it is
    // answered.
    std::deque<Write> writes_;
    bool writing_ = false;
    bool open_ = false;
    bool done_ = false;  // failed or dropped: nothing more is reported
    // Shared with the callbacks of scan, pairing and wait, so the flag can still be read after the
    // session has been deleted.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    PairingCancel cancel_pairing_;
};

// The thread-safe face of one Session. Events go out under the lock, so close() returns only
// once no callback runs and none will. The owner's callbacks (and whatever they hold) stay on
// this side and end in close(), on the owner's thread: the Bluetooth thread holds none of them.
class Port final : public BlePort, public std::enable_shared_from_this<Port> {
public:
    explicit Port(Events events) : events_(std::move(events)) {}
    ~Port() override { close(); }

    // Kept apart from the constructor because shared_from_this needs a shared_ptr to own the
    // object already. The sinks hold weak pointers, so the session does not keep the port alive.
    void begin(std::string address, BleOptions options) {
        std::weak_ptr<Port> weak = shared_from_this();
        Session::Sink sink{[weak](std::exception_ptr e) {
                               if (auto p = weak.lock()) p->deliver([&](Events& ev) { ev.opened(e); });
                           },
                           [weak](Bytes f) {
                               if (auto p = weak.lock())
                                   p->deliver([&](Events& ev) { ev.frame(std::move(f)); });
                           },
                           [weak](std::string reason) {
                               if (auto p = weak.lock())
                                   p->deliver([&](Events& ev) { ev.closed(std::move(reason)); });
                           },
                           [weak](std::string address) {
                               if (auto p = weak.lock()) {
                                   // Not passed through deliver(): this sets a field and calls
                                   // nothing of the owner's, so live_ does not matter.
                                   std::lock_guard lock(p->mutex_);
                                   p->address_ = std::move(address);
                               }
                           }};
        // Made on the Bluetooth thread, where its timers belong; known here only by address.
        auto* session = new Session(std::move(address), std::move(options), std::move(sink));
        {
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        // When the post is refused start() will not run, so the session is taken back and deleted
        // here. opened then reports the error before open() has returned the port.
        if (!QtEventThread::instance().post([session] { session->start(); })) {
            {
                std::lock_guard lock(mutex_);
                session_ = nullptr;
            }
            delete session;
            deliver(
                [](Events& ev) { ev.opened(fail(K::ConnectFailed, "the Bluetooth thread has stopped")); });
        }
    }

    void write(Bytes frame, WriteDone done) override {
        std::lock_guard lock(mutex_);
        Session* s = session_;
        // After close() the frame is dropped and done is not called.
        if (!s || !live_) return;
        const std::uint64_t id = next_write_++;
        // The owner's callback stays on this side under a number, and just the number travels to
        // the Bluetooth thread. close() can therefore drop the callback while the write is still
        // queued there.
        writes_.emplace(id, std::move(done));
        std::weak_ptr<Port> weak = shared_from_this();
        // Posted while the lock is held. close() clears session_ under the same lock and posts the
        // deletion afterwards, so this work is queued ahead of it and the raw pointer is still
        // good when it runs.
        QtEventThread::instance().post([s, weak, id, f = std::move(frame)]() mutable {
            s->write(std::move(f), [weak, id](std::string error) {
                if (auto p = weak.lock()) p->written(id, error);
            });
        });
    }

    std::string radio_address() const override {
        std::lock_guard lock(mutex_);
        return address_;
    }

    // Taking the lock waits for a callback that is running; clearing live_ stops later ones.
    // Events and unanswered writes are swapped into locals, so they are destroyed after the lock
    // is released, on the closing thread, and the write callbacks are not called. A second call
    // finds session_ null and posts nothing.
    void close() override {
        Session* s = nullptr;
        Events ended;
        std::map<std::uint64_t, WriteDone> unanswered;
        {
            std::lock_guard lock(mutex_);
            live_ = false;
            s = session_;
            session_ = nullptr;
            std::swap(ended, events_);
            std::swap(unanswered, writes_);
        }
        // Qt objects end on their own thread; the session is only ever touched there.
        if (s) QtEventThread::instance().post([s] { delete s; });
    }

private:
    template <class F>
    void deliver(F f) {
        // The mutex is not recursive and is held during the callback, so a callback must not call
        // write(), radio_address() or close() on the same port directly.
        std::lock_guard lock(mutex_);
        if (live_) f(events_);
    }

    void written(std::uint64_t id, const std::string& error) {
        std::lock_guard lock(mutex_);
        auto it = writes_.find(id);
        // The entry is missing when close() has already taken the callbacks out; the late result
        // is then dropped.
        if (!live_ || it == writes_.end()) return;
        WriteDone done = std::move(it->second);
        writes_.erase(it);
        done(error);
    }

    // Guards all the fields below, which are used from the owner's thread and the Bluetooth
    // thread.
    mutable std::mutex mutex_;
    Events events_;
    std::string address_;
    std::map<std::uint64_t, WriteDone> writes_;
    // Counts up and is not reset, so a late answer cannot be matched to a newer write.
    std::uint64_t next_write_ = 0;
    bool live_ = true;
    // A raw pointer that is copied and posted but not followed here, apart from the deletion in
    // begin(); null before begin() and after close().
    Session* session_ = nullptr;
};

}  // namespace

// Returns without waiting for the connection; success or failure arrives through events.opened.
std::shared_ptr<BlePort> BlePort::open(std::string address, BleOptions options, Events events) {
    auto port = std::make_shared<Port>(std::move(events));
    port->begin(std::move(address), std::move(options));
    return port;
}

// Blocks the caller until the scan has ended, so it must not run on the Bluetooth thread, which
// would then wait for its own work. The promise is shared because the scan may still answer after
// this function has given up waiting.
std::vector<BleRadio> scan_ble_radios(const BleOptions& options) {
    auto result = std::make_shared<std::promise<std::vector<BleRadio>>>();
    auto future = result->get_future();
    if (!QtEventThread::instance().post([options, result] {
            // The empty address asks for all radios that advertise the service, so the scan runs
            // for its full time.
            Scan::run(options, QString(),
                      [result](std::vector<QBluetoothDeviceInfo> found, std::exception_ptr e) {
                          if (e) return result->set_exception(e);
                          std::vector<BleRadio> radios;
                          for (const auto& d : found) radios.push_back(radio_of(d));
                          result->set_value(std::move(radios));
                      });
        }))
        throw BleError(K::ConnectFailed, "the Bluetooth thread has stopped");
    // The scan ends by its own time-out; the margin covers a daemon that never says so.
    if (future.wait_for(options.scan_time + std::chrono::seconds(10)) != std::future_status::ready)
        throw BleError(K::TimedOut, "the Bluetooth scan did not end");
    // Rethrows here, on the caller's thread, an error the scan stored in the promise.
    return future.get();
}

}  // namespace velkor::ble
