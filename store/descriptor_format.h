// The entry descriptor file: the UTF-8 byte-order mark, then one line of XML,
//   <?xml version="1.0" ?><signature><original size=".." hash="..">
//   <file sec_str=".." name=".." path=".." attr=".." crt=".." lat=".." lwt=".." dtime=".." />...
//   </original><quar qname=".." qhash=".." /><data dvirus=".." dflags=".." /></signature>
// with no line break or indentation anywhere. Every descriptor ever written
// must stay readable: the names and their order never change.
#pragma once

#include <array>
#include <cstddef>

#include "platform/owners.h"

namespace keslet::descriptor_format {

inline constexpr std::array<BYTE, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};
inline constexpr char kXmlVersion[] = "1.0";

inline constexpr char kSignature[] = "signature";
inline constexpr char kOriginal[] = "original";
inline constexpr char kFile[] = "file";
inline constexpr char kQuar[] = "quar";
inline constexpr char kData[] = "data";

inline constexpr char kSize[] = "size";
inline constexpr char kHash[] = "hash";
inline constexpr char kSecStr[] = "sec_str";
inline constexpr char kName[] = "name";
inline constexpr char kPath[] = "path";
inline constexpr char kAttr[] = "attr";
inline constexpr char kCrt[] = "crt";
inline constexpr char kLat[] = "lat";
inline constexpr char kLwt[] = "lwt";
inline constexpr char kDtime[] = "dtime";
inline constexpr char kQname[] = "qname";
inline constexpr char kQhash[] = "qhash";
inline constexpr char kDvirus[] = "dvirus";
inline constexpr char kDflags[] = "dflags";

// SaveDescriptor writes a descriptor under a temporary name beside it and
// renames it over the descriptor's name: the name then always holds a whole
// descriptor, the old one or the new, and a symbolic link planted at the
// name is replaced, never written through. The temporary name is the
// descriptor's path followed by kTemporaryMarker and kTemporaryTagDigits
// uppercase hexadecimal digits, e.g. "ZRQF_1700000000_7.xml.saving-0000A3F1".
// A save tries first its thread's id as the tag (unique among the saves
// running at once) and, when that name is taken, by a leftover or by
// anything planted there, the tag kTemporaryTagStep further on, at most
// kTemporaryAttempts times. A crash between the writing and the rename can
// leave such a file behind: it is never read as a descriptor, and the
// command-line program lists leftovers by this form, so it never changes.
inline constexpr WCHAR kTemporaryMarker[] = TEXT(".saving-");
inline constexpr size_t kTemporaryTagDigits = 8;
inline constexpr DWORD kTemporaryTagStep = 0x9E3779B9;  // odd: every tag comes round
inline constexpr int kTemporaryAttempts = 16;
static_assert(kTemporaryTagDigits * 4 == sizeof(DWORD) * 8, "a tag is one DWORD in hexadecimal");

// A numeric value is read through a buffer of this many wide characters, so a
// value of 260 characters or more has always been refused.
inline constexpr size_t kNumberBufferLength = 260;

// The largest descriptor file, byte-order mark included, that the library
// writes or reads. The only large part is `sec_str`, the Base64 text of a
// file's non-data streams: a Windows security descriptor and the extended
// attributes are at most 64 KiB each, a reparse point 16 KiB, and the Linux
// records (owner, mode, two ACLs, security.* and trusted.* attributes) are of
// the same order, so real descriptors stay well below 1 MiB. 4 MiB leaves a
// wide margin and still refuses junk after reading a few megabytes; the
// writer keeps to it too, so the library never writes what it cannot read.
inline constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// Bounds on the shape of a text handed to TinyXML (see XmlShape). Nesting is
// parsed recursively at about 200 bytes of stack a level; the library's
// own descriptors nest 3 deep however many records they hold, and so do
// writers that close each record with an end tag. Each attribute of an
// element is checked against the ones before it (16384 in one element take
// about a second); the format's elements have at most eight, and 64 leaves
// other writers room for extras while a file of the largest size made of
// such elements still parses in a fraction of a second.
inline constexpr size_t kMaxNestingDepth = 256;
inline constexpr size_t kMaxAttributesPerElement = 64;

}  // namespace keslet::descriptor_format
