/*
 * Wraps VelkorTransport as a RadioLink and turns the Link row's values into the transport's
 * parameters. link_params_from sorts the address into LinkParams, make_velkor_link builds a link
 * from them, and its constructor translates them to MeshCoreParams. Calls then go straight to the
 * transport, except that start() passes failures through rethrow_as_link_error, so that its caller
 * can tell the kinds apart.
 */
#include "app/engine/radio_link.h"

#include "common/unicode.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/link.h"

namespace velkor {

namespace {

class VelkorLink : public RadioLink {
public:
    VelkorLink(const LinkParams& p, NetLinkCallbacks cb) : t_(std::move(cb), params(p)) {
        t_.set_raw_debug(p.raw_debug);
    }
    std::string node_name() const override { return t_.node_name(); }
    void send(const std::string& text, SendDone done) override { t_.send(text, std::move(done)); }
    void set_raw_debug(bool on) override { t_.set_raw_debug(on); }
    void stop() override { t_.stop(); }
    void start() override {
        try {
            t_.start();
        } catch (...) {
            rethrow_as_link_error(std::current_exception());
        }
    }
    bool ping() override { return t_.ping(); }
    std::pair<bool, std::string> set_name(const std::string& name) override { return t_.set_name(name); }
    std::string channel_name() const override { return t_.channel_name(); }
    std::string channel_label() const override { return t_.channel_label(); }
    std::string channel_problem() const override { return t_.channel_problem(); }
    std::string found_address() const override { return t_.found_address(); }

private:
    static MeshCoreParams params(const LinkParams& p) {
        MeshCoreParams m;
        m.channel = 0;
        m.channel_name = p.channel_name;
        // Only the chosen link's fields are filled in; the others keep the defaults of
        // MeshCoreParams. Offline shares the WiFi branch.
        switch (p.link) {
            case LinkChoice::MeshCoreUsb:
                m.port = p.port;
                break;
            case LinkChoice::MeshCoreBle:
                m.address = p.ble_address;
                m.ask_pin = p.ask_pin;
                // Bluetooth alone replaces the timeout, because the operator may be typing a PIN
                // while it runs.
                m.connect_timeout = BLE_CONNECT_SECS;
                break;
            case LinkChoice::MeshCoreWifi:
            case LinkChoice::Offline:
                m.tcp_host = p.tcp_host;
                m.tcp_port = Value(p.tcp_port);
                break;
        }
        return m;
    }
    VelkorTransport t_;
};

}  // namespace

void rethrow_as_link_error(std::exception_ptr error) {
    try {
        // Throwing again inside the try sorts the failure by its type; one that neither handler
        // names leaves this function unchanged.
        std::rethrow_exception(error);
    } catch (const meshcore::SeveralRadiosError& e) {
        throw SeveralRadiosFound(e.what(), e.found());
    } catch (const meshcore::OperatorRadioError& e) {
        throw OperatorLinkError(e.what());
    }
}

std::shared_ptr<RadioLink> make_velkor_link(const LinkParams& params, NetLinkCallbacks callbacks) {
    return std::make_shared<VelkorLink>(params, std::move(callbacks));
}

LinkParams link_params_from(const std::string& address, LinkChoice link, const std::string& channel) {
    LinkParams p;
    p.link = link;
    p.channel_name = channel;
    if (link == LinkChoice::MeshCoreUsb) {
        p.port = address;
        return p;
    }
    if (link == LinkChoice::MeshCoreBle) {
        p.ble_address = address;
        return p;
    }
    // The first colon splits: "radio:4000" gives host "radio" and port "4000". Without a colon,
    // substr(0, npos) takes the whole text as the host.
    const auto colon = address.find(':');
    p.tcp_host = trim(address.substr(0, colon));
    p.tcp_port = colon == std::string::npos ? "" : trim(address.substr(colon + 1));
    // Tested after trimming, so "radio: " gets the default port too.
    if (p.tcp_port.empty()) p.tcp_port = std::to_string(DEFAULT_TCP_PORT);
    return p;
}

}  // namespace velkor
