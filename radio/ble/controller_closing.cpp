/*
 * Keeps, per device address, the controllers still disconnecting and the functions waiting for
 * them. close() enters a controller and starts its disconnect; the disconnected signal or the
 * time-out leads to ended(), which removes and deletes it. When an address has no controller left,
 * its waiting functions run in order of arrival.
 */
#include "radio/ble/controller_closing.h"

#include <QLowEnergyController>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace velkor::ble {

ControllerClosing& ControllerClosing::instance() {
    static ControllerClosing closing;
    return closing;
}

void ControllerClosing::close(const QString& address, QLowEnergyController* controller) {
    if (controller->state() == QLowEnergyController::UnconnectedState) {
        controller->deleteLater();
        return;
    }
    // Entered before the disconnect starts, so that ended() finds it even if the signal comes at
    // once.
    closing_[address].push_back(controller);
    // Both are tied to the controller: neither fires once it is deleted.
    QObject::connect(controller, &QLowEnergyController::disconnected, controller,
                     [this, address, controller] { ended(address, controller); });
    QTimer::singleShot(WAIT_MS, controller, [this, address, controller] { ended(address, controller); });
    controller->disconnectFromDevice();
}

bool ControllerClosing::when_clear(const QString& address, std::function<void()> then) {
    if (closing_.find(address) == closing_.end()) {
        then();
        return true;
    }
    waiting_[address].push_back(std::move(then));
    return false;
}

void ControllerClosing::ended(const QString& address, QLowEnergyController* controller) {
    auto it = closing_.find(address);
    if (it == closing_.end()) return;
    auto& list = it->second;
    const auto at = std::find(list.begin(), list.end(), controller);
    if (at == list.end()) return;  // the disconnect and the time-out both came
    list.erase(at);
    // Deleted after the signal that told of the disconnect has returned.
    controller->deleteLater();
    if (!list.empty()) return;
    closing_.erase(it);
    // Taken out of the map first, so that a waiting function can call when_clear() for this
    // address without changing the list being walked.
    auto waiting = std::move(waiting_[address]);
    waiting_.erase(address);
    for (auto& then : waiting) then();
}

}  // namespace velkor::ble
