// Mirror selection and order, install media, the refresh of the factory
// mirror list and of the checksum lists. The operations are Tolvan methods
// (app/tolvan.h, section "Sources and mirrors"); the helpers below are the
// pure parts.
#pragma once

#include "core/i-string.h"

namespace corvel {

// Attempts made to mount one install medium.
constexpr int mediaMountAttempts = 5;

// The device of a local Site: the scheme prefix ("usb:", "cdrom://", ...)
// replaced by "/". Any other text is answered unchanged.
String mediaDevice(const String& site);

// The mount command for one attempt (1 to mediaMountAttempts), with the
// device and folder as single shell words; errors are hidden on all but the
// last attempt. Empty for a kind that is not mounted (only zip, usb, dvd,
// cdrom, drive, disk and media are).
String mountCommand(const String& kind, const String& device, const String& folder, int attempt);
// The command that releases a medium that turned out not to be ours.
String umountCommand(const String& device);

// Whether folder + "/os-release" names the distribution ("NAME=Corvel::OS").
bool isCorvelMedium(const String& folder);

}  // namespace corvel
