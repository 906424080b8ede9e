#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <memory>
#include <stop_token>
#include <thread>

#include "radio/ble/qt_event_thread.h"
#include "radio/ble/system_pairing.h"

namespace velkor::ble {

namespace {

const QString kBluez = QStringLiteral("org.bluez");
// Each pairing's agent has a path of its own below this one, so that a late call meant for an
// earlier pairing's agent never reaches a later one's.
const QString kAgentRoot = QStringLiteral("/org/velkor/pairing_agent");
constexpr int kCallMs = 5000;
// The operator reads the PIN off the radio and types it.
constexpr int kPairMs = 120000;

QDBusConnection bus() {
    return QDBusConnection::systemBus();
}

struct Listed {
    QString path;
    QString name;
};

// The device object with this address (an empty path when there is none) and its name.
Listed listed_device(const QString& address) {
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                                                       "GetManagedObjects");
    QDBusMessage reply = bus().call(call, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    Listed found;
    arg.beginMap();
    while (!arg.atEnd()) {
        QDBusObjectPath path;
        arg.beginMapEntry();
        arg >> path;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString iface;
            QVariantMap props;
            arg.beginMapEntry();
            arg >> iface >> props;
            arg.endMapEntry();
            if (iface == "org.bluez.Device1" &&
                props.value("Address").toString().compare(address, Qt::CaseInsensitive) == 0)
                found = {path.path(), props.value("Name").toString()};
        }
        arg.endMap();
        arg.endMapEntry();
    }
    arg.endMap();
    return found;
}

// Answers the daemon's questions during one pairing. The passkey is asked of the operator on
// a short thread, so that the Bluetooth thread goes on meanwhile; the answer goes straight back
// to the daemon and is not kept. The question is withdrawn when the daemon cancels it (Cancel,
// Release) and when the pairing ends.
class PairingAgent final : public QDBusVirtualObject {
public:
    PairingAgent(BleRadio radio, PinPrompt ask) : radio_(std::move(radio)), ask_(std::move(ask)) {}
    ~PairingAgent() override { withdraw(); }

    // The question out to the operator, if any, is not wanted any more.
    void withdraw() { question_.request_stop(); }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.bluez.Agent1\">"
            "<method name=\"Release\"/>"
            "<method name=\"RequestPasskey\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"RequestPinCode\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"DisplayPasskey\"><arg type=\"o\" direction=\"in\"/><arg type=\"u\" "
            "direction=\"in\"/>"
            "<arg type=\"q\" direction=\"in\"/></method>"
            "<method name=\"RequestConfirmation\"><arg type=\"o\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"in\"/></method>"
            "<method name=\"Cancel\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.bluez.Agent1") return false;
        const QString member = message.member();
        if (member == "RequestPasskey" || member == "RequestPinCode") {
            ask_operator(message, connection, member == "RequestPasskey");
            return true;
        }
        if (member == "RequestConfirmation" || member == "RequestAuthorization" ||
            member == "AuthorizeService") {
            // The radio asks for a typed passkey; a bare yes would bond without the operator's PIN.
            connection.send(message.createErrorReply("org.bluez.Error.Rejected", "passkey entry only"));
            return true;
        }
        if (member == "Cancel" || member == "Release") withdraw();
        connection.send(message.createReply());  // Release, Cancel, DisplayPasskey, DisplayPinCode
        return true;
    }

private:
    void ask_operator(const QDBusMessage& message, const QDBusConnection& connection, bool as_number) {
        message.setDelayedReply(true);
        // One question at a time: the daemon asks again only when the one before is over.
        withdraw();
        question_ = std::stop_source();
        std::thread([message, connection, as_number, radio = radio_, ask = ask_,
                     withdrawn = question_.get_token()]() mutable {
            std::optional<std::string> pin;
            try {
                if (ask) pin = ask(radio, withdrawn);
            } catch (...) {
                pin.reset();
            }
            const bool digits = pin && !pin->empty() && pin->size() <= 6 &&
                                pin->find_first_not_of("0123456789") == std::string::npos;
            QDBusMessage answer;
            if (!digits)
                answer = message.createErrorReply("org.bluez.Error.Canceled", "no PIN given");
            else if (as_number)
                answer = message.createReply(QVariant::fromValue(static_cast<uint>(std::stoul(*pin))));
            else
                answer = message.createReply(QString::fromStdString(*pin));
            if (pin) pin->assign(pin->size(), '\0');
            // Sent from the Bluetooth thread: this short thread stays unknown to Qt.
            QtEventThread::instance().post([connection, answer] { connection.send(answer); });
        }).detach();
    }

    BleRadio radio_;
    PinPrompt ask_;
    std::stop_source question_;
};

std::exception_ptr pairing_error(const BleRadio& r, const QDBusError& e) {
    using K = BleError::Kind;
    const QString name = e.name();
    if (name == "org.bluez.Error.AuthenticationFailed")
        return std::make_exception_ptr(
            BleError(K::WrongPin, "pairing with " + who(r) + " failed: wrong PIN"));
    if (name == "org.bluez.Error.AuthenticationRejected")
        return std::make_exception_ptr(BleError(K::PairingRefused, who(r) + " refused pairing"));
    if (name == "org.bluez.Error.AuthenticationCanceled" || name == "org.bluez.Error.Canceled")
        return std::make_exception_ptr(
            BleError(K::PairingCancelled, "pairing with " + who(r) + " cancelled: no PIN given"));
    return std::make_exception_ptr(BleError(K::ConnectFailed, "pairing with " + who(r) +
                                                                  " failed: " + e.message().toStdString() +
                                                                  " (" + name.toStdString() + ")"));
}

QDBusMessage agent_manager_call(const char* member, const QString& agent_path) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBluez, "/org/bluez", "org.bluez.AgentManager1", member);
    m << QVariant::fromValue(QDBusObjectPath(agent_path));
    return m;
}

// One pairing; Bluetooth thread only.
struct Pairing {
    QString agent_path;
    QString device_path;
    PairingAgent* agent = nullptr;
    bool ended = false;
    bool cancelled = false;  // by its owner, who waits for no result
};

// The pairing under way in this program, if any (Bluetooth thread only).
std::weak_ptr<Pairing>& pairing_under_way() {
    static std::weak_ptr<Pairing> current;
    return current;
}

// Our side of a pairing ends: its question is withdrawn and its agent goes. `cancel` also ends
// the system's pairing, which would otherwise wait for the agent's answer for its whole time.
// Only sent, not waited for: the daemon takes a connection's calls in order, so that a later
// registration comes after this one's end.
void end_pairing(Pairing& p, bool cancel) {
    if (p.ended) return;
    p.ended = true;
    p.agent->withdraw();
    QDBusConnection b = bus();
    if (cancel)
        b.send(QDBusMessage::createMethodCall(kBluez, p.device_path, "org.bluez.Device1", "CancelPairing"));
    b.send(agent_manager_call("UnregisterAgent", p.agent_path));
    b.unregisterObject(p.agent_path);
    p.agent->deleteLater();
}

QString device_path(const QString& address) {
    return listed_device(address).path;
}

}  // namespace

std::optional<QString> system_device_name(const QString& address) {
    const Listed d = listed_device(address);
    if (d.path.isEmpty()) return std::nullopt;
    return d.name;
}

bool system_paired(const QString& address) {
    const QString path = device_path(address);
    if (path.isEmpty()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(kBluez, path, "org.freedesktop.DBus.Properties", "Get");
    m << QStringLiteral("org.bluez.Device1") << QStringLiteral("Paired");
    QDBusMessage reply = bus().call(m, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

PairingCancel system_pair(const BleRadio& radio, PinPrompt ask,
                          std::function<void(std::exception_ptr)> done) {
    const QString path = device_path(QString::fromStdString(radio.address));
    if (path.isEmpty()) {
        done(std::make_exception_ptr(BleError(
            BleError::Kind::NotFound, "Bluetooth device " + radio.address + " is not known to the system")));
        return [] {};
    }
    // A pairing whose connect has ended may not have heard of it yet: the daemon keeps one agent
    // for each program, and its questions must not reach ours for this radio.
    if (auto earlier = pairing_under_way().lock()) end_pairing(*earlier, true);

    static quint64 pairings = 0;
    auto p = std::make_shared<Pairing>();
    p->agent_path = kAgentRoot + "/p" + QString::number(++pairings);
    p->device_path = path;
    p->agent = new PairingAgent(radio, std::move(ask));
    QDBusConnection b = bus();
    QString refused;
    if (!b.registerVirtualObject(p->agent_path, p->agent)) {
        refused = QStringLiteral("the agent could not be served on the bus");
    } else {
        QDBusMessage m = agent_manager_call("RegisterAgent", p->agent_path);
        m << QStringLiteral("KeyboardOnly");
        const QDBusMessage r = b.call(m, QDBus::Block, kCallMs);
        if (r.type() != QDBusMessage::ReplyMessage) refused = r.errorMessage() + " (" + r.errorName() + ")";
    }
    if (!refused.isEmpty()) {
        // Without our agent the daemon would ask another program's, or nobody.
        b.unregisterObject(p->agent_path);
        delete p->agent;
        done(std::make_exception_ptr(BleError(BleError::Kind::AgentRefused,
                                              "cannot pair with " + who(radio) +
                                                  ": the system's Bluetooth service did not take our PIN "
                                                  "agent: " +
                                                  refused.toStdString())));
        return [] {};
    }
    // The daemon asks the agent of the program that pairs; being the default as well only helps
    // a daemon that asks the default one, so its refusal is no failure.
    b.call(agent_manager_call("RequestDefaultAgent", p->agent_path), QDBus::Block, kCallMs);
    pairing_under_way() = p;

    QDBusMessage pair = QDBusMessage::createMethodCall(kBluez, path, "org.bluez.Device1", "Pair");
    auto* watcher = new QDBusPendingCallWatcher(b.asyncCall(pair, kPairMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, p, radio, done = std::move(done)] {
                         watcher->deleteLater();
                         if (p->cancelled) return;
                         end_pairing(*p, false);
                         const QDBusError error = watcher->error();
                         if (!watcher->isError() || error.name() == "org.bluez.Error.AlreadyExists")
                             done(nullptr);
                         else
                             done(pairing_error(radio, error));
                     });
    return [p] {
        p->cancelled = true;
        end_pairing(*p, true);
    };
}

}  // namespace velkor::ble
