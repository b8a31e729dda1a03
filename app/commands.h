// Command codes and the bit sets that options select.
#pragma once

#include <cstdint>

namespace corvel {

// Bit 0x10000000 marks the commands that work against the repositories.
namespace cmd {
// Each repository command adds one distinct low bit to the marker, so a code can be compared
// whole, or masked with this bit to class it.
constexpr uint32_t Repository = 0x10000000;
constexpr uint32_t Install = 0x10000001;
constexpr uint32_t Update = 0x10000002;
constexpr uint32_t Upgrade = 0x10000004;
constexpr uint32_t Websync = 0x10000008;
constexpr uint32_t Build = 0x10000010;
constexpr uint32_t Fetch = 0x10000020;
constexpr uint32_t Extra1 = 0x10000040;  // accepted as a per-package command, no option selects it
constexpr uint32_t Extra2 = 0x10000080;  // likewise
// From here on, only the codes of News, Advisory, Updates, Upgrades and Apps carry the repository
// bit again.
constexpr uint32_t Purge = 0x00000400;
constexpr uint32_t Remove = 0x00000800;
constexpr uint32_t List = 0x00010000;
constexpr uint32_t Info = 0x00020000;
constexpr uint32_t Search = 0x00040000;
constexpr uint32_t Restore = 0x00080000;
constexpr uint32_t Replicate = 0x00100000;
constexpr uint32_t Clone = 0x00200000;
constexpr uint32_t Clean = 0x00400000;
constexpr uint32_t QrCode = 0x00800000;
constexpr uint32_t OsRelease = 0x02000000;
constexpr uint32_t LsbRelease = 0x04000000;
constexpr uint32_t News = 0x10001000;
constexpr uint32_t Advisory = 0x10002000;
constexpr uint32_t Updates = 0x10004000;
constexpr uint32_t Upgrades = 0x10008000;
constexpr uint32_t Apps = 0x11000000;
}  // namespace cmd

namespace force {
// Bits are OR-ed into Tolvan::forceBits. A repeated -f climbs Cmd, Retr and Depends in that order,
// and a word sets one bit. Build is set only by -b and -B.
constexpr uint32_t Cmd = 1;
constexpr uint32_t Retr = 2;
constexpr uint32_t Depends = 4;
constexpr uint32_t DependsDeep = 8;
constexpr uint32_t Update = 16;
constexpr uint32_t Upgrade = 32;
constexpr uint32_t Chroot = 64;
constexpr uint32_t Kill = 512;
constexpr uint32_t Ftp = 4096;
constexpr uint32_t Rsync = 8192;
constexpr uint32_t Mirrors = 0x4000;
constexpr uint32_t Corvelos = 0x8000;
constexpr uint32_t Build = 0x10000;
constexpr uint32_t Sexpr = 0x20000;
constexpr uint32_t Csv = 0x40000;
constexpr uint32_t OsRelease = 0x80000;
}  // namespace force

namespace exclude {
// OR-ed into excludeBits. Some option words share a bit: "upgrade" gives Update, and "gpg",
// "gnupg" and "verify" all give Verify.
constexpr uint32_t Show = 1;
constexpr uint32_t Depends = 2;
constexpr uint32_t Conflicts = 4;
constexpr uint32_t Removal = 8;
constexpr uint32_t Archive = 0x10;
constexpr uint32_t Chroot = 0x80;
constexpr uint32_t Install = 0x100;
constexpr uint32_t Update = 0x200;
constexpr uint32_t Mirrors = 0x400;
constexpr uint32_t Previous = 0x800;
constexpr uint32_t Verify = 0x1000;
constexpr uint32_t CheckPkg = 0x4000;
// Spans 0x2000 and 0x4000, so excluding hashes also sets the CheckPkg bit.
constexpr uint32_t Hashes = 0x6000;
constexpr uint32_t BootCfg = 0x8000;
}  // namespace exclude

namespace trace {
// Sets each of the low 16 bits, so it includes every single trace bit below.
constexpr uint32_t All = 0xffff;
constexpr uint32_t Inode = 1;
constexpr uint32_t Unpack = 2;
constexpr uint32_t Install = 4;
constexpr uint32_t PostFail = 8;
constexpr uint32_t Build = 0x10;
constexpr uint32_t GnuPG = 0x20;
constexpr uint32_t Conflicts = 0x40;
}  // namespace trace

namespace match {
// OR-ed into matchMode by -x, -e, -E and "-i checksums". validate rejects any set bit unless the
// command is Info.
constexpr uint32_t Exact = 1;
constexpr uint32_t Path = 2;
constexpr uint32_t Name = 4;
constexpr uint32_t Checksums = 8;
}  // namespace match

// The identity the program steps down to for untrusted work.
constexpr unsigned ServiceUid = 317;
constexpr unsigned ServiceGid = 100;

constexpr const char* ProgramName = "tolvan";
constexpr const char* ProgramVersion = "2.3.0";
// Created with O_EXCL by takeLock. It is unlinked by exitProgram or onSignal only while lockHeld
// is set.
constexpr const char* LockFile = "/var/run/tolvan.lock";
constexpr const char* SettingsFile = "/etc/tolvan/settings.cfg";

}  // namespace corvel
