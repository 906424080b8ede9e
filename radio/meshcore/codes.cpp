/*
 * Turns protocol code bytes into what the client needs to know about them: a printable name for an
 * error code and a cost class for a command. Both lookups are plain switches without state, and
 * both have a default, so a byte from newer firmware gives a usable answer too.
 */
#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

std::string_view error_code_name(std::uint8_t code) {
    switch (code) {
        case err::kUnsupportedCmd:
            return "ERR_CODE_UNSUPPORTED_CMD";
        case err::kNotFound:
            return "ERR_CODE_NOT_FOUND";
        case err::kTableFull:
            return "ERR_CODE_TABLE_FULL";
        case err::kBadState:
            return "ERR_CODE_BAD_STATE";
        case err::kFileIoError:
            return "ERR_CODE_FILE_IO_ERROR";
        case err::kIllegalArg:
            return "ERR_CODE_ILLEGAL_ARG";
        default:
            return "ERR_CODE_UNKNOWN";
    }
}

// Codes without a case count as Query and so get the shortest wait. A new command that saves
// settings has to be listed here, or the client may give up while the radio is still writing
// flash.
CommandCost command_cost(std::uint8_t code) {
    switch (code) {
        case cmd::kSetChannel:
            return CommandCost::ChannelWrite;
        case cmd::kSetAdvertName:
        case cmd::kSetRadioParams:
        case cmd::kSetRadioTxPower:
        case cmd::kSetAdvertLatLon:
        case cmd::kSetTuningParams:
        case cmd::kImportPrivateKey:
        case cmd::kSetDevicePin:
        case cmd::kSetOtherParams:
        case cmd::kSetCustomVar:
        case cmd::kSetFloodScopeKey:
        case cmd::kSetAutoaddConfig:
        case cmd::kSetPathHashMode:
        case cmd::kSetDefaultFloodScope:
        case cmd::kAddUpdateContact:
        case cmd::kRemoveContact:
        case cmd::kImportContact:
        case cmd::kFactoryReset:
            return CommandCost::FlashWrite;
        default:
            return CommandCost::Query;
    }
}

}  // namespace velkor::meshcore
