// Code bytes of the companion radio protocol: commands (client to radio),
// replies and pushes (radio to client), error codes and size limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkor::meshcore {

// Transport framing (serial and TCP).
inline constexpr std::uint8_t kClientStartByte = 0x3C;             // '<' client -> radio
// The start bytes are not reserved values: 0x3E is also the command code kSendChannelData and 0x3C
// is kGetAllowedRepeatFreq. They mark a frame only where a header is due.
inline constexpr std::uint8_t kRadioStartByte = 0x3E;              // '>' radio -> client
inline constexpr std::size_t kFrameHeaderSize = 3;                 // start byte + uint16 LE length
// Counts the frame without the transport header. A channel text command spends 7 of these bytes on
// fixed fields, which leaves 176 - 7 = 169 for its text.
inline constexpr std::size_t kMaxFrameSize = 176;                  // largest frame (code byte included)
// 176 - 3 = 173 bytes of packet fit behind the code, snr and rssi bytes of a kLogRxData push.
inline constexpr std::size_t kMaxRxLogPacket = kMaxFrameSize - 3;  // 0x88 + snr + rssi + packet

// Command codes (byte 0 of a client -> radio frame).
namespace cmd {
// Command and reply codes are numbered separately: 0x01 is kAppStart from the client but kErr from
// the radio. A code byte has a meaning only together with its direction.
inline constexpr std::uint8_t kAppStart = 0x01;
inline constexpr std::uint8_t kSendTxtMsg = 0x02;
inline constexpr std::uint8_t kSendChannelTxtMsg = 0x03;
inline constexpr std::uint8_t kGetContacts = 0x04;
// Also the client's usual probe after a time-out, because few commands wait for a time reply that
// could be confused with it.
inline constexpr std::uint8_t kGetDeviceTime = 0x05;
// Not in the flash group of command_cost(), so it gets the ordinary wait.
inline constexpr std::uint8_t kSetDeviceTime = 0x06;
inline constexpr std::uint8_t kSendSelfAdvert = 0x07;
inline constexpr std::uint8_t kSetAdvertName = 0x08;
inline constexpr std::uint8_t kAddUpdateContact = 0x09;
// Fetches one queued message for each request; the client repeats it until the radio reports that
// there are no more.
inline constexpr std::uint8_t kSyncNextMessage = 0x0A;
inline constexpr std::uint8_t kSetRadioParams = 0x0B;
inline constexpr std::uint8_t kSetRadioTxPower = 0x0C;
inline constexpr std::uint8_t kResetPath = 0x0D;
inline constexpr std::uint8_t kSetAdvertLatLon = 0x0E;
inline constexpr std::uint8_t kRemoveContact = 0x0F;
inline constexpr std::uint8_t kShareContact = 0x10;
inline constexpr std::uint8_t kExportContact = 0x11;
inline constexpr std::uint8_t kImportContact = 0x12;
inline constexpr std::uint8_t kReboot = 0x13;
// The client's second choice of probe, used when the command that timed out was itself waiting for
// the time.
inline constexpr std::uint8_t kGetBattAndStorage = 0x14;
inline constexpr std::uint8_t kSetTuningParams = 0x15;
inline constexpr std::uint8_t kDeviceQuery = 0x16;
inline constexpr std::uint8_t kExportPrivateKey = 0x17;
inline constexpr std::uint8_t kImportPrivateKey = 0x18;
inline constexpr std::uint8_t kSendRawData = 0x19;
inline constexpr std::uint8_t kSendLogin = 0x1A;
inline constexpr std::uint8_t kSendStatusReq = 0x1B;
inline constexpr std::uint8_t kHasConnection = 0x1C;
inline constexpr std::uint8_t kLogout = 0x1D;
inline constexpr std::uint8_t kGetContactByKey = 0x1E;
// The reply repeats the slot number, which lets the client tell a late answer for another slot
// from the one it wants.
inline constexpr std::uint8_t kGetChannel = 0x1F;
// The one command in the ChannelWrite cost class. Its frame has a fixed size of 50 bytes: code,
// slot, 32 bytes of name and 16 of secret.
inline constexpr std::uint8_t kSetChannel = 0x20;
inline constexpr std::uint8_t kSignStart = 0x21;
inline constexpr std::uint8_t kSignData = 0x22;
inline constexpr std::uint8_t kSignFinish = 0x23;
inline constexpr std::uint8_t kSendTracePath = 0x24;
inline constexpr std::uint8_t kSetDevicePin = 0x25;
inline constexpr std::uint8_t kSetOtherParams = 0x26;
inline constexpr std::uint8_t kSendTelemetryReq = 0x27;
inline constexpr std::uint8_t kGetCustomVars = 0x28;
inline constexpr std::uint8_t kSetCustomVar = 0x29;
inline constexpr std::uint8_t kGetAdvertPath = 0x2A;
inline constexpr std::uint8_t kGetTuningParams = 0x2B;
// The numbering jumps here from 0x2B to 0x32, and 0x35 is skipped below, so the codes cannot index
// a dense table.
inline constexpr std::uint8_t kSendBinaryReq = 0x32;
inline constexpr std::uint8_t kFactoryReset = 0x33;
inline constexpr std::uint8_t kSendPathDiscoveryReq = 0x34;
inline constexpr std::uint8_t kSetFloodScopeKey = 0x36;
inline constexpr std::uint8_t kSendControlData = 0x37;
inline constexpr std::uint8_t kGetStats = 0x38;
inline constexpr std::uint8_t kSendAnonReq = 0x39;
inline constexpr std::uint8_t kSetAutoaddConfig = 0x3A;
inline constexpr std::uint8_t kGetAutoaddConfig = 0x3B;
inline constexpr std::uint8_t kGetAllowedRepeatFreq = 0x3C;
inline constexpr std::uint8_t kSetPathHashMode = 0x3D;
inline constexpr std::uint8_t kSendChannelData = 0x3E;
inline constexpr std::uint8_t kSetDefaultFloodScope = 0x3F;
inline constexpr std::uint8_t kGetDefaultFloodScope = 0x40;
inline constexpr std::uint8_t kSendRawPacket = 0x41;
}  // namespace cmd

// Reply codes (radio -> client, below 0x80).
namespace resp {
// Replies must stay below 0x80: the client lets only such frames answer a waiting command.
inline constexpr std::uint8_t kOk = 0x00;
inline constexpr std::uint8_t kErr = 0x01;
inline constexpr std::uint8_t kContactsStart = 0x02;
inline constexpr std::uint8_t kContact = 0x03;
inline constexpr std::uint8_t kEndOfContacts = 0x04;
inline constexpr std::uint8_t kSelfInfo = 0x05;
inline constexpr std::uint8_t kSent = 0x06;
inline constexpr std::uint8_t kContactMsgRecv = 0x07;
inline constexpr std::uint8_t kChannelMsgRecv = 0x08;
inline constexpr std::uint8_t kCurrTime = 0x09;
inline constexpr std::uint8_t kNoMoreMessages = 0x0A;
// Same name as the command but another value (0x0B here, 0x11 in cmd). kSignStart differs
// likewise, so keep the namespace in front when using either.
inline constexpr std::uint8_t kExportContact = 0x0B;
inline constexpr std::uint8_t kBattAndStorage = 0x0C;
inline constexpr std::uint8_t kDeviceInfo = 0x0D;
inline constexpr std::uint8_t kPrivateKey = 0x0E;
// For an ordinary command the client accepts this as a final answer, just like an error reply.
inline constexpr std::uint8_t kDisabled = 0x0F;
inline constexpr std::uint8_t kContactMsgRecvV3 = 0x10;
inline constexpr std::uint8_t kChannelMsgRecvV3 = 0x11;
inline constexpr std::uint8_t kChannelInfo = 0x12;
inline constexpr std::uint8_t kSignStart = 0x13;
inline constexpr std::uint8_t kSignature = 0x14;
inline constexpr std::uint8_t kCustomVars = 0x15;
inline constexpr std::uint8_t kAdvertPath = 0x16;
inline constexpr std::uint8_t kTuningParams = 0x17;
inline constexpr std::uint8_t kStats = 0x18;
inline constexpr std::uint8_t kAutoaddConfig = 0x19;
inline constexpr std::uint8_t kAllowedRepeatFreq = 0x1A;
inline constexpr std::uint8_t kChannelDataRecv = 0x1B;
inline constexpr std::uint8_t kDefaultFloodScope = 0x1C;
}  // namespace resp

// Push codes (radio -> client, unsolicited, 0x80 and above).
namespace push {
// The lowest push value and exactly the limit that is_push_code() tests. A push numbered below it
// would be taken for a reply.
inline constexpr std::uint8_t kAdvert = 0x80;
inline constexpr std::uint8_t kPathUpdated = 0x81;
inline constexpr std::uint8_t kSendConfirmed = 0x82;
inline constexpr std::uint8_t kMsgWaiting = 0x83;
inline constexpr std::uint8_t kRawData = 0x84;
inline constexpr std::uint8_t kLoginSuccess = 0x85;
inline constexpr std::uint8_t kLoginFail = 0x86;
inline constexpr std::uint8_t kStatusResponse = 0x87;
inline constexpr std::uint8_t kLogRxData = 0x88;
inline constexpr std::uint8_t kTraceData = 0x89;
inline constexpr std::uint8_t kNewAdvert = 0x8A;
inline constexpr std::uint8_t kTelemetryResponse = 0x8B;
inline constexpr std::uint8_t kBinaryResponse = 0x8C;
inline constexpr std::uint8_t kPathDiscoveryResponse = 0x8D;
inline constexpr std::uint8_t kControlData = 0x8E;
inline constexpr std::uint8_t kContactDeleted = 0x8F;
inline constexpr std::uint8_t kContactsFull = 0x90;
}  // namespace push

// Error codes carried in byte 1 of an ERR reply.
namespace err {
// Starts at 1; a zero has no name and comes out of error_code_name() as unknown.
inline constexpr std::uint8_t kUnsupportedCmd = 1;
inline constexpr std::uint8_t kNotFound = 2;
inline constexpr std::uint8_t kTableFull = 3;
inline constexpr std::uint8_t kBadState = 4;
inline constexpr std::uint8_t kFileIoError = 5;
// A code added after this one also needs a case in error_code_name(), or it is reported as
// unknown.
inline constexpr std::uint8_t kIllegalArg = 6;
}  // namespace err

// Tests the top bit: 0x7F is still a reply, 0x80 is the first push. The client's handle_frame()
// makes the same split with a comparison of its own, so the two have to change together.
inline constexpr bool is_push_code(std::uint8_t code) {
    return code >= 0x80;
}

// How long a command keeps the radio busy before it answers: commands that
// save settings write flash, and a channel write rewrites the whole channel
// file, so both answer much later than a query.
enum class CommandCost { Query, FlashWrite, ChannelWrite };
// Takes byte 0 of a command frame. The client waits for the longer of its general time-out and the
// one set for the class, so a class can lengthen a wait but not shorten it.
CommandCost command_cost(std::uint8_t command_code);

// "ERR_CODE_NOT_FOUND" etc.; "ERR_CODE_UNKNOWN" for other values.
std::string_view error_code_name(std::uint8_t code);

}  // namespace velkor::meshcore
