/*
 * Plays the BlueZ daemon on a D-Bus bus, so that a Bluetooth client can scan for, connect to, pair
 * with and talk to simulated radios without hardware. Client calls enter through one virtual
 * object, are routed by path and interface, and change plain state from which the object tree is
 * computed afresh at each request. Frames written by the client go to the radio's callback; frames
 * from the radio go out as changes of a characteristic's value. Simulator code holds an endpoint
 * for each radio and hands its work to the Bluetooth thread. Characteristics answer only once the
 * radio is both connected and paired.
 */
#include "tools/radio_sim/bluez_standin.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "radio/ble/ble_port.h"
#include "radio/ble/qt_event_thread.h"

using InterfaceMap = QMap<QString, QVariantMap>;
using ObjectMap = QMap<QDBusObjectPath, InterfaceMap>;
// Needed to carry these maps in a QVariant. The aliases also keep the commas of the template
// arguments out of the macro, which would take them for further macro arguments.
Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ObjectMap)

namespace velkor::radiosim {

namespace {

using velkor::ble::QtEventThread;

const QString kAdapterPath = QStringLiteral("/org/bluez/hci0");
const QString kAdapterAddress = QStringLiteral("00:1A:7D:DA:71:13");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kAdapterIf = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceIf = QStringLiteral("org.bluez.Device1");
const QString kServiceIf = QStringLiteral("org.bluez.GattService1");
const QString kCharIf = QStringLiteral("org.bluez.GattCharacteristic1");
const QString kDescIf = QStringLiteral("org.bluez.GattDescriptor1");
// The standard Client Characteristic Configuration descriptor, which holds a client's choice of
// notifications.
const QString kCcc = QStringLiteral("00002902-0000-1000-8000-00805f9b34fb");
// A scan reports the radios in range a moment after it starts, as a real one does.
constexpr int kAdvertisingMs = 150;
// The operator reads the PIN off the radio's display.
constexpr int kPasskeyMs = 120000;

}  // namespace

// The objects of the stand-in and its bus connection; on the Bluetooth thread only.
class BluezStandIn::Bus final : public QDBusVirtualObject {
public:
    // One simulated radio as the daemon sees it. A Device stays in devices_ until the Bus is
    // destroyed; RemoveDevice only clears known, so a later scan can list the same radio again.
    struct Device {
        QString id;
        QString name;
        QString address;
        QString path;
        // Compared as a number with the agent's answer, so leading zeros don't count: a configured
        // "001234" is kept as 1234.
        quint32 pin = 0;
        qint16 rssi = -60;
        bool known = false;  // listed by the adapter (after a scan)
        bool connected = false;
        bool paired = false;
        bool trusted = false;
        // While false, notify() discards frames. A lost link clears it, so the client has to call
        // StartNotify again after reconnecting.
        bool notifying = false;
        bool refuse_pairing = false;
        // True from the moment the agent is asked until the pairing succeeds or fails. The fields
        // about the question below have a meaning only while it is set.
        bool pairing = false;
        // The pairing under way: its Pair call, waiting for its reply, and the agent asked.
        QDBusMessage pair_call;
        // Copies of the agent's names, not a pointer to its entry, because agents_ can change
        // while the question is out.
        QString asked_service;
        QString asked_path;
        // Counts pairings, so that a passkey answer for one that has ended is recognised.
        quint64 pair_round = 0;
        // The last frame that was really sent as a notification; ReadValue on the TX
        // characteristic returns it.
        QByteArray tx_value;
        // Two bytes, low byte first: 00 00 is off and 01 00 means notifications are on.
        QByteArray ccc_value = QByteArray(2, '\0');
        std::function<void(meshcore::ByteVec)> on_frame;
        std::function<void(std::string)> log;
        // Shared with the endpoint, which reads it from another thread without a round trip to
        // this one.
        std::shared_ptr<std::atomic<bool>> connected_flag = std::make_shared<std::atomic<bool>>(false);

        // The GATT paths are built from the device path, for example
        // /org/bluez/hci0/dev_C0_DE_5A_00_00_01/service0001/char0002 for RX. Routing and the
        // object tree both use these functions, so they can't disagree.
        QString service() const { return path + "/service0001"; }
        QString rx() const { return service() + "/char0002"; }
        QString tx() const { return service() + "/char0004"; }
        QString ccc() const { return tx() + "/desc0006"; }
        void say(const std::string& line) const {
            if (log) log(line);
        }
    };

    // The order matters: the map types are registered before anything can be sent, and the objects
    // are served before the name org.bluez is taken, so a client that reacts to the name appearing
    // finds the tree in place.
    Bus(const StandInOptions& options)
        : conn_(QDBusConnection::connectToBus(QString::fromStdString(options.bus_address),
                                              "velkor-bluez-standin")),
          adapter_(options.adapter) {
        // Without the registration QtDBus can't marshal the nested maps in GetManagedObjects and
        // InterfacesAdded.
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ObjectMap>();
        if (!conn_.isConnected())
            throw std::runtime_error("cannot reach the bus " + options.bus_address + ": " +
                                     conn_.lastError().message().toStdString());
        // SubPath brings the calls for every path below the root to handleMessage, so no object
        // needs a registration of its own as radios come and go.
        if (!conn_.registerVirtualObject("/", this, QDBusConnection::SubPath))
            throw std::runtime_error("cannot serve objects on the bus");
        // Fails when another process holds the name, as a real daemon on the same bus would.
        if (!conn_.registerService("org.bluez"))
            throw std::runtime_error("cannot take the name org.bluez on the bus: " +
                                     conn_.lastError().message().toStdString());
    }

    // The name goes first, so clients see the daemon leave before its objects stop answering.
    ~Bus() override {
        conn_.unregisterService("org.bluez");
        conn_.unregisterObject("/", QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus("velkor-bluez-standin");
    }

    // Creates a radio that stays invisible to clients until a scan finds it. A PIN that std::stoul
    // can't read throws before the push_back, so no half-made device is left in the list. The
    // reference stays valid as more radios are added.
    Device& add(const RadioConfig& cfg, std::function<void(meshcore::ByteVec)> on_frame,
                std::function<void(std::string)> log) {
        auto d = std::make_unique<Device>();
        d->id = QString::fromStdString(cfg.id);
        d->name = "MeshCore-" + QString::fromStdString(cfg.name.empty() ? cfg.id : cfg.name);
        // A static random address: the two top bits set.
        d->address = QString::asprintf("C0:DE:5A:00:00:%02X", static_cast<unsigned>(devices_.size() + 1));
        // Colons aren't allowed in a D-Bus object path, so C0:DE:5A:00:00:01 gives
        // dev_C0_DE_5A_00_00_01. The replacement works on a copy because replace() changes the
        // string in place and the address must keep its colons.
        d->path = kAdapterPath + "/dev_" + QString(d->address).replace(':', '_');
        d->pin = static_cast<quint32>(std::stoul(cfg.pin));
        // Each radio added is 5 dBm weaker than the one before: -50, -55, -60 and so on.
        d->rssi = static_cast<qint16>(-50 - 5 * static_cast<int>(devices_.size()));
        d->on_frame = std::move(on_frame);
        d->log = std::move(log);
        devices_.push_back(std::move(d));
        return *devices_.back();
    }

    // A frame is dropped silently, and tx_value keeps its old content, when the client isn't
    // connected or hasn't subscribed. Nothing is queued for later.
    void notify(Device& d, const meshcore::ByteVec& frame) {
        if (!d.connected || !d.notifying) return;
        d.tx_value =
            QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
        // BlueZ clients receive a notification as a change of the characteristic's Value property.
        changed(d.tx(), kCharIf, {{"Value", d.tx_value}});
    }

    // Ends the link from the radio's side. The bond stays, so the client can reconnect without
    // pairing again.
    void drop(Device& d) {
        if (!d.connected) return;
        d.say("ble link dropped by the radio");
        set_connected(d, false);
    }

    // Cuts the ties to the simulator: say() and WriteValue test these callbacks before use. The
    // radio itself stays in the object tree and goes on answering.
    void stop(Device& d) {
        d.on_frame = nullptr;
        d.log = nullptr;
    }

    // The daemon gives up the pairing under way: the agent's question is cancelled (the daemon
    // calls its Cancel) and Pair fails.
    void give_up_pairing(Device& d) {
        if (!d.pairing) return;
        d.say("ble pairing given up by the radio");
        QDBusMessage cancel =
            QDBusMessage::createMethodCall(d.asked_service, d.asked_path, "org.bluez.Agent1", "Cancel");
        // Sent without waiting for an answer. Whatever the agent still replies to the original
        // question is ignored, because end_pairing moves the round on.
        conn_.send(cancel);
        end_pairing(d, "org.bluez.Error.AuthenticationCanceled", "Authentication Canceled");
    }

    // ---- QDBusVirtualObject ----------------------------------------------------------------

    QString introspect(const QString& path) const override {
        // Lists interface names only, without their methods or properties. A path that has no
        // object gives an empty text.
        QString xml;
        if (path == "/") xml += "<interface name=\"org.freedesktop.DBus.ObjectManager\"/>";
        // Iterating a QMap yields just the values; the std::map view gives key and value together.
        for (const auto& [iface, props] : interfaces(path).toStdMap()) {
            (void)props;
            xml += "<interface name=\"" + iface + "\"/>";
        }
        return xml;
    }

    // Each branch returns true, since it has sent a reply or, for Pair, will send one later.
    // Returning false would tell QtDBus that the message was not handled.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
        const QString path = m.path();
        const QString iface = m.interface();
        const QString member = m.member();
        // Handled before the path is looked at, because properties() checks path and interface
        // itself against interfaces().
        if (iface == kProps) return properties(m);
        if (path == "/" && iface == kObjectManager && member == "GetManagedObjects") {
            ObjectMap all;
            for (const QString& p : object_paths()) all.insert(QDBusObjectPath(p), interfaces(p));
            return reply(m, {QVariant::fromValue(all)});
        }
        if (path == "/org/bluez" && iface == "org.bluez.AgentManager1") return agent_manager(m);
        if (path == kAdapterPath && iface == kAdapterIf && adapter_ != StandInOptions::Adapter::Missing)
            return adapter(m);
        for (auto& d : devices_) {
            // A radio not yet found by a scan, or removed since, is treated as absent: its calls
            // fall through to the UnknownMethod error.
            if (!d->known) continue;
            if (path == d->path && iface == kDeviceIf) return device(*d, m);
            if ((path == d->rx() || path == d->tx()) && iface == kCharIf) return characteristic(*d, m);
            if (path == d->ccc() && iface == kDescIf) return descriptor(*d, m);
        }
        return error(m, "org.freedesktop.DBus.Error.UnknownMethod",
                     "no " + iface + "." + member + " on " + path);
    }

private:
    // The service is the sender's bus name as taken from its RegisterAgent message, so it
    // identifies the connection that owns the agent.
    struct Agent {
        QString service;
        QString path;
    };

    // Ends the pairing under way with an error reply to its Pair call.
    void end_pairing(Device& d, const QString& name, const QString& text) {
        if (!d.pairing) return;
        d.pairing = false;
        // Makes the answer to the ended question recognisable as stale, even if a new pairing has
        // begun by the time it arrives.
        ++d.pair_round;
        // The Pair call has had no reply so far; this error is the one it gets.
        error(d.pair_call, name, text);
        d.pair_call = QDBusMessage();
    }

    // ---- the object tree -------------------------------------------------------------------

    QStringList object_paths() const {
        // Parents are listed before their children. With the adapter missing the list is empty,
        // while each known radio adds five paths.
        QStringList paths;
        if (adapter_ == StandInOptions::Adapter::Missing) return paths;
        paths << "/org/bluez" << kAdapterPath;
        for (const auto& d : devices_) {
            if (!d->known) continue;
            paths << d->path << d->service() << d->rx() << d->tx() << d->ccc();
        }
        return paths;
    }

    // The single description of the tree: introspection, GetManagedObjects, property reads and the
    // InterfacesAdded and InterfacesRemoved signals all take their content from here. An unknown
    // path, or a radio that isn't known, gives an empty map. A new property therefore needs adding
    // only here to be readable everywhere.
    InterfaceMap interfaces(const QString& path) const {
        InterfaceMap out;
        if (adapter_ == StandInOptions::Adapter::Missing) return out;
        if (path == "/org/bluez") {
            out.insert("org.bluez.AgentManager1", {});
            return out;
        }
        if (path == kAdapterPath) {
            out.insert(kAdapterIf, QVariantMap{{"Address", kAdapterAddress},
                                               {"AddressType", "public"},
                                               {"Name", "velkor-sim"},
                                               {"Alias", "velkor-sim"},
                                               {"Class", QVariant::fromValue(quint32(0))},
                                               {"Powered", adapter_ == StandInOptions::Adapter::On},
                                               {"Discoverable", false},
                                               {"Pairable", true},
                                               {"Discovering", discovering_},
                                               {"UUIDs", QStringList()},
                                               {"Modalias", "usb:v1D6Bp0246d0542"}});
            return out;
        }
        for (const auto& d : devices_) {
            if (!d->known) continue;
            if (path == d->path) {
                // Bonded follows Paired, and ServicesResolved follows Connected, as there is no
                // separate bonding or service discovery step. RSSI is wrapped as a qint16 so that
                // it leaves as the 16-bit D-Bus type and not as a plain int.
                out.insert(kDeviceIf,
                           QVariantMap{{"Address", d->address},
                                       {"AddressType", "random"},
                                       {"Name", d->name},
                                       {"Alias", d->name},
                                       {"UUIDs", QStringList{velkor::ble::NUS_SERVICE}},
                                       {"RSSI", QVariant::fromValue(d->rssi)},
                                       {"Paired", d->paired},
                                       {"Bonded", d->paired},
                                       {"Trusted", d->trusted},
                                       {"Blocked", false},
                                       {"LegacyPairing", false},
                                       {"Connected", d->connected},
                                       {"ServicesResolved", d->connected},
                                       {"Adapter", QVariant::fromValue(QDBusObjectPath(kAdapterPath))}});
            } else if (path == d->service()) {
                out.insert(kServiceIf,
                           QVariantMap{{"UUID", velkor::ble::NUS_SERVICE},
                                       {"Primary", true},
                                       {"Device", QVariant::fromValue(QDBusObjectPath(d->path))}});
            } else if (path == d->rx()) {
                // Value is always empty here, because written frames are passed straight to the
                // radio and not stored.
                out.insert(kCharIf,
                           QVariantMap{{"UUID", velkor::ble::NUS_RX},
                                       {"Service", QVariant::fromValue(QDBusObjectPath(d->service()))},
                                       {"Flags", QStringList{"write", "encrypt-authenticated-write"}},
                                       {"Value", QByteArray()}});
            } else if (path == d->tx()) {
                out.insert(kCharIf,
                           QVariantMap{{"UUID", velkor::ble::NUS_TX},
                                       {"Service", QVariant::fromValue(QDBusObjectPath(d->service()))},
                                       {"Flags", QStringList{"read", "notify", "encrypt-authenticated-read"}},
                                       {"Value", d->tx_value},
                                       {"Notifying", d->notifying}});
            } else if (path == d->ccc()) {
                out.insert(kDescIf,
                           QVariantMap{{"UUID", kCcc},
                                       {"Characteristic", QVariant::fromValue(QDBusObjectPath(d->tx()))},
                                       {"Value", d->ccc_value}});
            }
        }
        return out;
    }

    // ---- replies and signals -----------------------------------------------------------------

    bool reply(const QDBusMessage& m, const QList<QVariant>& args = {}) {
        QDBusMessage r = m.createReply(args);
        conn_.send(r);
        // Always true, so that handlers can answer and report the message as handled in a single
        // return statement.
        return true;
    }

    bool error(const QDBusMessage& m, const QString& name, const QString& text) {
        conn_.send(m.createErrorReply(name, text));
        return true;
    }

    // Only announces; the caller is the one that changes the state. The trailing list, meant for
    // properties invalidated without a new value, is empty because the values are sent along.
    void changed(const QString& path, const QString& iface, const QVariantMap& props) {
        QDBusMessage s = QDBusMessage::createSignal(path, kProps, "PropertiesChanged");
        s << iface << props << QStringList();
        conn_.send(s);
    }

    // One signal for each object, the device first, so that a client knows the parent before it
    // hears of a child. The device must already be known, or interfaces() would give empty maps.
    void added(const Device& d) {
        for (const QString& p : {d.path, d.service(), d.rx(), d.tx(), d.ccc()}) {
            QDBusMessage s = QDBusMessage::createSignal("/", kObjectManager, "InterfacesAdded");
            s << QVariant::fromValue(QDBusObjectPath(p)) << QVariant::fromValue(interfaces(p));
            conn_.send(s);
        }
    }

    // The reverse order of added(): children first, the device last. It must run while the device
    // is still known, since interfaces() supplies the names of the interfaces that go.
    void removed(const Device& d) {
        for (const QString& p : {d.ccc(), d.tx(), d.rx(), d.service(), d.path}) {
            QStringList ifaces = interfaces(p).keys();
            QDBusMessage s = QDBusMessage::createSignal("/", kObjectManager, "InterfacesRemoved");
            s << QVariant::fromValue(QDBusObjectPath(p)) << ifaces;
            conn_.send(s);
        }
    }

    // The one place where the link state changes, so the property, the atomic flag and the signals
    // stay in step. The flag is stored first, so the endpoint sees the new state before any client
    // is told.
    void set_connected(Device& d, bool on) {
        d.connected = on;
        d.connected_flag->store(on);
        // A subscription doesn't outlive the link. It is ended before the disconnect is announced.
        if (!on && d.notifying) {
            d.notifying = false;
            changed(d.tx(), kCharIf, {{"Notifying", false}});
        }
        changed(d.path, kDeviceIf, {{"Connected", on}});
        changed(d.path, kDeviceIf, {{"ServicesResolved", on}});
    }

    // ---- interfaces ------------------------------------------------------------------------

    bool properties(const QDBusMessage& m) {
        const auto args = m.arguments();
        const QString iface = args.value(0).toString();
        const InterfaceMap all = interfaces(m.path());
        // Also catches a path without any object: its map is empty, so no interface name is found.
        if (!all.contains(iface))
            return error(m, "org.freedesktop.DBus.Error.UnknownInterface", "no " + iface + " on " + m.path());
        const QVariantMap props = all.value(iface);
        if (m.member() == "GetAll") return reply(m, {props});
        const QString name = args.value(1).toString();
        if (m.member() == "Get") {
            if (!props.contains(name))
                return error(m, "org.freedesktop.DBus.Error.UnknownProperty", "no property " + name);
            // Get is declared to return a variant, so the value is wrapped in a QDBusVariant; sent
            // bare, it would have the wrong D-Bus signature.
            return reply(m, {QVariant::fromValue(QDBusVariant(props.value(name)))});
        }
        if (m.member() == "Set") {
            // Set carries its value inside a variant, which is unwrapped here before use.
            const QVariant value = args.value(2).value<QDBusVariant>().variant();
            if (iface == kAdapterIf && name == "Powered") {
                // Only On and Off can alternate here. A missing adapter has no interfaces and was
                // turned away above.
                adapter_ = value.toBool() ? StandInOptions::Adapter::On : StandInOptions::Adapter::Off;
            } else if (iface == kDeviceIf && name == "Trusted") {
                for (auto& d : devices_)
                    if (d->path == m.path()) d->trusted = value.toBool();
            } else if (!(name == "Alias" || name == "Discoverable" || name == "Pairable")) {
                // Everything else is read-only to clients: Connected or Paired, for instance,
                // change through Connect and Pair.
                return error(m, "org.freedesktop.DBus.Error.PropertyReadOnly", name + " is read-only");
            }
            // The caller gets its reply before the change is signalled.
            reply(m);
            changed(m.path(), iface, {{name, value}});
            return true;
        }
        return error(m, "org.freedesktop.DBus.Error.UnknownMethod", m.member());
    }

    // As the daemon keeps them: one agent for each bus connection; a second registration from
    // the same connection is refused until the first is unregistered, and the agent that a
    // connection's Pair asks is that connection's own (else the default one).
    bool agent_manager(const QDBusMessage& m) {
        const QString path = m.arguments().value(0).value<QDBusObjectPath>().path();
        // Points into agents_, so it must not be used after that vector has been changed.
        Agent* own = agent_of(m.service());
        if (m.member() == "RegisterAgent") {
            if (own) return error(m, "org.bluez.Error.AlreadyExists", "Already Exists");
            agents_.push_back({m.service(), path});
        } else if (m.member() == "UnregisterAgent") {
            if (!own || own->path != path) return error(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
            // A question still out to the agent goes with it: its pairing fails.
            for (auto& d : devices_)
                if (d->pairing && d->asked_service == own->service && d->asked_path == own->path)
                    end_pairing(*d, "org.bluez.Error.AuthenticationCanceled", "Authentication Canceled");
            // The default role goes with the agent; another connection has to ask for it anew.
            if (default_agent_ == own->service) default_agent_.clear();
            // Compares with the message and the path, not with own, because erase_if moves
            // elements and own points at one of them.
            std::erase_if(agents_,
                          [&](const Agent& a) { return a.service == m.service() && a.path == path; });
        } else if (m.member() == "RequestDefaultAgent") {
            if (!own || own->path != path) return error(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
            // Keeps the connection's name, not the agent itself. pair() looks the agent up when it
            // needs it.
            default_agent_ = own->service;
        } else {
            return error(m, "org.freedesktop.DBus.Error.UnknownMethod", m.member());
        }
        return reply(m);
    }

    Agent* agent_of(const QString& service) {
        for (auto& a : agents_)
            if (a.service == service) return &a;
        return nullptr;
    }

    bool adapter(const QDBusMessage& m) {
        const QString member = m.member();
        const bool powered = adapter_ == StandInOptions::Adapter::On;
        if (member == "StartDiscovery") {
            if (!powered) return error(m, "org.bluez.Error.NotReady", "Resource Not Ready");
            reply(m);
            discovering_ = true;
            changed(kAdapterPath, kAdapterIf, {{"Discovering", true}});
            // Giving the context object makes the timer fire on the Bluetooth thread, where the
            // device state may be touched.
            QTimer::singleShot(kAdvertisingMs, QtEventThread::instance().context(), [this] { advertise(); });
            return true;
        }
        if (member == "StopDiscovery") {
            if (!discovering_) return error(m, "org.bluez.Error.Failed", "No discovery started");
            reply(m);
            discovering_ = false;
            changed(kAdapterPath, kAdapterIf, {{"Discovering", false}});
            return true;
        }
        // The filter is accepted but has no effect: a scan reports all radios that aren't
        // connected.
        if (member == "SetDiscoveryFilter") return reply(m);
        if (member == "GetDiscoveryFilters") return reply(m, {QStringList{"UUIDs", "RSSI", "Transport"}});
        if (member == "RemoveDevice") {
            const QString path = m.arguments().value(0).value<QDBusObjectPath>().path();
            for (auto& d : devices_) {
                if (d->path != path || !d->known) continue;
                // The link is ended while the device is still known, so clients see the disconnect
                // before the objects vanish, and a later scan finds the radio advertising again.
                if (d->connected) set_connected(*d, false);
                removed(*d);
                // Must come after removed(), which needs the device to be known. The bond is
                // forgotten too, so the client has to pair again after the next scan.
                d->known = false;
                d->paired = false;
                return reply(m);
            }
            return error(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
        }
        return error(m, "org.freedesktop.DBus.Error.UnknownMethod", member);
    }

    // The radios in range are heard: new ones appear, known ones report their signal.
    void advertise() {
        // The timer isn't cancelled by StopDiscovery. A scan stopped within the 150 ms ends here
        // without reporting anything.
        if (!discovering_) return;
        for (auto& d : devices_) {
            if (d->connected) continue;  // a radio stops advertising while connected
            if (!d->known) {
                // Set before added(), because interfaces() describes known devices only.
                d->known = true;
                added(*d);
            } else {
                // Signalled although the value hasn't changed, so that the client learns the radio
                // is in range during this scan.
                changed(d->path, kDeviceIf, {{"RSSI", QVariant::fromValue(d->rssi)}});
            }
        }
    }

    bool device(Device& d, const QDBusMessage& m) {
        const QString member = m.member();
        if (member == "Connect") {
            if (adapter_ != StandInOptions::Adapter::On)
                return error(m, "org.bluez.Error.NotReady", "Resource Not Ready");
            // Connecting twice is no error: the second call succeeds without a log line or
            // signals.
            if (!d.connected) {
                d.say("ble connected");
                reply(m);
                set_connected(d, true);
                return true;
            }
            return reply(m);
        }
        // Succeeds even when there is no link, and then changes nothing.
        if (member == "Disconnect") {
            reply(m);
            if (d.connected) {
                d.say("ble disconnected by the client");
                set_connected(d, false);
            }
            return true;
        }
        if (member == "Pair") return pair(d, m);
        if (member == "CancelPairing") {
            if (!d.pairing) return error(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
            d.say("ble pairing cancelled by the client");
            // Answers CancelPairing itself. The Pair call is a separate message and gets its own
            // error from end_pairing below.
            reply(m);
            // The agent still asked is told, as the daemon tells it.
            QDBusMessage cancel =
                QDBusMessage::createMethodCall(d.asked_service, d.asked_path, "org.bluez.Agent1", "Cancel");
            conn_.send(cancel);
            end_pairing(d, "org.bluez.Error.AuthenticationCanceled", "Authentication Canceled");
            return true;
        }
        return error(m, "org.freedesktop.DBus.Error.UnknownMethod", member);
    }

    // Starts a pairing and returns before it is decided. The checks come first, so an early error
    // leaves the device untouched; after them the Pair call is kept, the agent is asked for the
    // passkey, and the watcher's handler compares the answer and replies.
    bool pair(Device& d, const QDBusMessage& m) {
        if (d.paired) return error(m, "org.bluez.Error.AlreadyExists", "Already Exists");
        if (d.pairing) return error(m, "org.bluez.Error.InProgress", "In Progress");
        if (d.refuse_pairing) {
            d.say("ble pairing refused");
            return error(m, "org.bluez.Error.AuthenticationRejected", "Authentication Rejected");
        }
        // The calling connection's own agent comes before the default one, so two clients on the
        // bus aren't asked each other's questions.
        const Agent* agent = agent_of(m.service());
        if (!agent) agent = agent_of(default_agent_);
        if (!agent) {
            d.say("ble pairing failed: no agent to ask for the passkey");
            return error(m, "org.bluez.Error.AuthenticationFailed", "Authentication Failed");
        }
        d.pairing = true;
        d.pair_call = m;
        d.asked_service = agent->service;
        d.asked_path = agent->path;
        // Example: the first Pair gets round 1, cancelling it moves the counter to 2, and the next
        // Pair gets round 3. A late answer to the first question still carries 1, doesn't match 3
        // and is dropped.
        const quint64 round = ++d.pair_round;
        d.say("ble pairing: asking " + agent->path.toStdString() + " for the passkey");
        // Tells QtDBus that the reply comes later; it is sent by the handler below or by
        // end_pairing.
        m.setDelayedReply(true);
        QDBusMessage ask =
            QDBusMessage::createMethodCall(agent->service, agent->path, "org.bluez.Agent1", "RequestPasskey");
        ask << QVariant::fromValue(QDBusObjectPath(d.path));
        // Asynchronous, because the thread has to go on serving calls, CancelPairing among them,
        // for the up to 120 seconds the operator may take.
        auto* watcher = new QDBusPendingCallWatcher(conn_.asyncCall(ask, kPasskeyMs));
        // The handler captures the path and looks the device up again, together with the round,
        // instead of relying on the state at the time of the question.
        const QString path = d.path;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher, path, round] {
            // Deferred, because this code runs inside a signal of the watcher itself.
            watcher->deleteLater();
            Device* dev = find(path);
            // An answer for a pairing that was cancelled meanwhile is not taken.
            if (!dev || !dev->pairing || dev->pair_round != round) return;
            QDBusPendingReply<quint32> answer = *watcher;
            // Covers a refusal by the agent, an agent that has left the bus and the timeout alike.
            if (answer.isError()) {
                dev->say("ble pairing cancelled by the agent");
                end_pairing(*dev, "org.bluez.Error.AuthenticationCanceled", "Authentication Canceled");
            } else if (answer.value() != dev->pin) {
                // The passkey is not logged: a wrong one is someone's guess at the right one.
                dev->say("ble pairing failed: wrong passkey");
                end_pairing(*dev, "org.bluez.Error.AuthenticationFailed", "Authentication Failed");
            } else {
                dev->say("ble paired");
                // The success path does by hand what end_pairing does for failures: it clears the
                // flag, moves the round on, and answers and releases the saved call. Paired is set
                // before the reply, so the state is right when the client acts on it.
                dev->pairing = false;
                ++dev->pair_round;
                dev->paired = true;
                reply(dev->pair_call);
                dev->pair_call = QDBusMessage();
                changed(dev->path, kDeviceIf, {{"Paired", true}, {"Bonded", true}});
            }
        });
        return true;
    }

    // Searches all radios, known or not; callers that care have to check known themselves.
    Device* find(const QString& path) {
        for (auto& d : devices_)
            if (d->path == path) return d.get();
        return nullptr;
    }

    bool characteristic(Device& d, const QDBusMessage& m) {
        const QString member = m.member();
        // handleMessage passes on only the RX and TX paths, so "not rx" means TX in the tests
        // below.
        const bool rx = m.path() == d.rx();
        // The link is checked before the bond, so a client that is neither connected nor paired is
        // told of the missing connection.
        if (!d.connected) return error(m, "org.bluez.Error.Failed", "Not connected");
        if (!d.paired) return error(m, "org.bluez.Error.NotPermitted", "Insufficient authentication");
        if (member == "WriteValue" && rx) {
            const QByteArray v = m.arguments().value(0).toByteArray();
            // A longer value is refused whole, never cut; one of exactly MAX_WRITE bytes still
            // passes.
            if (v.size() > static_cast<qsizetype>(velkor::ble::MAX_WRITE))
                return error(m, "org.bluez.Error.InvalidValueLength", "Invalid Length");
            // The reply goes out before the frame is handled, so the client's write doesn't wait
            // for the radio's processing. The callback then runs on the Bluetooth thread and is
            // skipped once the endpoint has stopped.
            reply(m);
            if (d.on_frame) d.on_frame(meshcore::ByteVec(v.begin(), v.end()));
            return true;
        }
        if (member == "ReadValue" && !rx) return reply(m, {d.tx_value});
        if (member == "StartNotify" && !rx) {
            reply(m);
            // A repeated StartNotify succeeds without a second signal.
            if (!d.notifying) {
                d.notifying = true;
                // Bytes 01 00, the little-endian value 1, which is the notification bit of the
                // descriptor.
                d.ccc_value = QByteArray::fromHex("0100");
                changed(d.tx(), kCharIf, {{"Notifying", true}});
            }
            return true;
        }
        if (member == "StopNotify" && !rx) {
            reply(m);
            if (d.notifying) {
                d.notifying = false;
                d.ccc_value = QByteArray(2, '\0');
                changed(d.tx(), kCharIf, {{"Notifying", false}});
            }
            return true;
        }
        return error(m, "org.bluez.Error.NotSupported", member + " is not supported here");
    }

    bool descriptor(Device& d, const QDBusMessage& m) {
        if (m.member() == "ReadValue") return reply(m, {d.ccc_value});
        if (m.member() == "WriteValue") {
            // Stores the bytes for later reads. Whether frames flow is decided by notifying, which
            // StartNotify and StopNotify switch.
            d.ccc_value = m.arguments().value(0).toByteArray();
            return reply(m);
        }
        return error(m, "org.freedesktop.DBus.Error.UnknownMethod", m.member());
    }

    QDBusConnection conn_;
    // Serves as both presence and power state: Missing hides the whole tree, while Off keeps it
    // but refuses scans and connections.
    StandInOptions::Adapter adapter_;
    bool discovering_ = false;
    // Held by pointer so that a Device keeps its address when the vector grows; endpoints keep raw
    // pointers to them.
    std::vector<std::unique_ptr<Device>> devices_;
    // At most one entry for each connection, which agent_manager ensures at registration.
    std::vector<Agent> agents_;
    QString default_agent_;  // the bus connection whose agent is the default
};

namespace {

// The simulator's handle on one radio. It doesn't own the bus or the device, so it must be
// destroyed before the BluezStandIn that serves it. Actions are posted to the Bluetooth thread;
// address and link state are read directly, from a copy and an atomic, so those reads never wait.
class StandInEndpoint final : public BleEndpoint {
public:
    StandInEndpoint(BluezStandIn::Bus* bus, BluezStandIn::Bus::Device* device)
        : bus_(bus),
          device_(device),
          address_(device->address.toStdString()),
          connected_(device->connected_flag) {}
    ~StandInEndpoint() override { stop(); }

    std::string address() const override { return address_; }
    bool connected() const override { return connected_->load(); }
    void notify(const ByteVec& frame) override {
        // The frame is captured by value, because the caller's buffer may be gone when the posted
        // work runs.
        QtEventThread::instance().post([bus = bus_, d = device_, frame] { bus->notify(*d, frame); });
    }
    void drop() override {
        QtEventThread::instance().post([bus = bus_, d = device_] { bus->drop(*d); });
    }
    void set_pairing_refused(bool on) override {
        QtEventThread::instance().post([d = device_, on] { d->refuse_pairing = on; });
    }
    void cancel_pairing() override {
        QtEventThread::instance().post([bus = bus_, d = device_] { bus->give_up_pairing(*d); });
    }
    void stop() override {
        // The destructor calls stop() as well, so an explicit call before it must make the second
        // one do nothing.
        if (stopped_) return;
        stopped_ = true;
        // Waits for the Bluetooth thread, which never waits for the simulator's thread.
        try {
            // A waiting call, not a post: the callbacks run on that same thread, so once this
            // returns none is running and none will start. Whatever they refer to can then be
            // destroyed.
            QtEventThread::instance().call([bus = bus_, d = device_] { bus->stop(*d); });
        } catch (const std::exception&) {
        }
    }

private:
    BluezStandIn::Bus* bus_;
    BluezStandIn::Bus::Device* device_;
    std::string address_;
    std::shared_ptr<std::atomic<bool>> connected_;
    bool stopped_ = false;
};

}  // namespace

BluezStandIn::BluezStandIn(StandInOptions options) {
    // Built on the Bluetooth thread, so the QObject belongs to it and its messages are handled
    // there. Capturing the options by reference works because the call waits for the result.
    bus_ = QtEventThread::instance().call([&options] { return new Bus(options); });
}

BluezStandIn::~BluezStandIn() {
    try {
        // Deleted on the thread it lives in. Exceptions are swallowed, since one leaving a
        // destructor would end the program.
        QtEventThread::instance().call([bus = bus_] { delete bus; });
    } catch (const std::exception&) {
    }
}

BleEndpointFactory BluezStandIn::factory() {
    return [bus = bus_](const RadioConfig& cfg, std::function<void(ByteVec)> on_frame,
                        std::function<void(std::string)> log) -> std::unique_ptr<BleEndpoint> {
        // The device is added on the Bluetooth thread, where the list is used. The call waits, so
        // the callbacks can be captured by reference and moved from there.
        auto* device = QtEventThread::instance().call(
            [&] { return &bus->add(cfg, std::move(on_frame), std::move(log)); });
        return std::make_unique<StandInEndpoint>(bus, device);
    };
}

}  // namespace velkor::radiosim
