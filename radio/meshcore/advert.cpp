/*
 * Converts an Advert to payload bytes and back. Presence of the optional fields is derived by
 * flags() from the optionals; build_advert writes that byte, then the fields in a fixed order, and
 * parse_advert reads them in the same order by the same bits. The name carries no length, so it
 * must stay last.
 */
#include "radio/meshcore/advert.h"

namespace velkor::meshcore {

std::uint8_t Advert::flags() const {
    std::uint8_t f = type & advert_flags::kTypeMask;
    // A latitude without a longitude counts as no location; build_advert tests the same pair, so
    // bit and bytes agree.
    if (lat_e6 && lon_e6) f |= advert_flags::kLatLon;
    if (feat1) f |= advert_flags::kFeat1;
    if (feat2) f |= advert_flags::kFeat2;
    if (name) f |= advert_flags::kName;
    return f;
}

ByteVec build_advert(const Advert& a) {
    ByteWriter w(32 + 4 + 64 + 1 + 8 + 4 + 31);
    w.bytes(a.public_key).u32(a.timestamp).bytes(a.signature).u8(a.flags());
    if (a.lat_e6 && a.lon_e6) w.i32(*a.lat_e6).i32(*a.lon_e6);
    if (a.feat1) w.u16(*a.feat1);
    if (a.feat2) w.u16(*a.feat2);
    if (a.name) {
        // A location's 8 bytes come out of the name's share: 31 - 8 = 23.
        std::size_t max = (a.lat_e6 && a.lon_e6) ? 23 : 31;
        w.text(std::string_view(*a.name).substr(0, max));
    }
    return w.take();
}

std::optional<Advert> parse_advert(ByteSpan payload) {
    if (payload.size() < 32 + 4 + 64 + 1) return std::nullopt;
    ByteReader in(payload);
    Advert a;
    auto key = in.bytes(32);
    std::copy(key.begin(), key.end(), a.public_key.begin());
    a.timestamp = in.u32();
    auto sig = in.bytes(64);
    std::copy(sig.begin(), sig.end(), a.signature.begin());
    std::uint8_t f = in.u8();
    a.type = f & advert_flags::kTypeMask;
    if (f & advert_flags::kLatLon) {
        a.lat_e6 = in.i32();
        a.lon_e6 = in.i32();
    }
    if (f & advert_flags::kFeat1) a.feat1 = in.u16();
    if (f & advert_flags::kFeat2) a.feat2 = in.u16();
    // Short reads yield zeros, so this check must precede acceptance of the fields.
    if (!in.ok()) return std::nullopt;
    if (f & advert_flags::kName) {
        auto rest = in.rest();
        std::size_t len = 0;
        while (len < rest.size() && rest[len] != 0) ++len;
        a.name = to_string(rest.first(len));
    }
    return a;
}

}  // namespace velkor::meshcore
