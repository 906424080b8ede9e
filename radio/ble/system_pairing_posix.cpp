#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <thread>

#include "radio/ble/qt_event_thread.h"
#include "radio/ble/system_pairing.h"

namespace velkor::ble {

namespace {

const QString kBluez = QStringLiteral("org.bluez");
const QString kAgentPath = QStringLiteral("/org/velkor/pairing_agent");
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
// to the daemon and is not kept.
class PairingAgent final : public QDBusVirtualObject {
public:
    PairingAgent(BleRadio radio, PinPrompt ask) : radio_(std::move(radio)), ask_(std::move(ask)) {}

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
        connection.send(message.createReply());  // Release, Cancel, DisplayPasskey, DisplayPinCode
        return true;
    }

private:
    void ask_operator(const QDBusMessage& message, const QDBusConnection& connection, bool as_number) {
        message.setDelayedReply(true);
        std::thread([message, connection, as_number, radio = radio_, ask = ask_]() mutable {
            std::optional<std::string> pin;
            try {
                if (ask) pin = ask(radio);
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

void call_agent_manager(const char* member, const QList<QVariant>& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBluez, "/org/bluez", "org.bluez.AgentManager1", member);
    m.setArguments(args);
    bus().call(m, QDBus::Block, kCallMs);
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

void system_pair(const BleRadio& radio, PinPrompt ask, std::function<void(std::exception_ptr)> done) {
    const QString path = device_path(QString::fromStdString(radio.address));
    if (path.isEmpty()) {
        done(std::make_exception_ptr(BleError(
            BleError::Kind::NotFound, "Bluetooth device " + radio.address + " is not known to the system")));
        return;
    }
    auto* agent = new PairingAgent(radio, std::move(ask));
    QDBusConnection b = bus();
    b.registerVirtualObject(kAgentPath, agent);
    const QVariant agent_path = QVariant::fromValue(QDBusObjectPath(kAgentPath));
    call_agent_manager("RegisterAgent", {agent_path, QStringLiteral("KeyboardOnly")});
    call_agent_manager("RequestDefaultAgent", {agent_path});

    QDBusMessage pair = QDBusMessage::createMethodCall(kBluez, path, "org.bluez.Device1", "Pair");
    auto* watcher = new QDBusPendingCallWatcher(b.asyncCall(pair, kPairMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, agent, agent_path, radio, done = std::move(done)] {
                         watcher->deleteLater();
                         call_agent_manager("UnregisterAgent", {agent_path});
                         bus().unregisterObject(kAgentPath);
                         agent->deleteLater();
                         const QDBusError error = watcher->error();
                         if (!watcher->isError() || error.name() == "org.bluez.Error.AlreadyExists")
                             done(nullptr);
                         else
                             done(pairing_error(radio, error));
                     });
}

}  // namespace velkor::ble
