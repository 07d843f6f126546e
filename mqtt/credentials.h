// SPDX-License-Identifier: MIT
// Where the broker's password comes from: a file named on the command line, the environment, or
// the window's own file in the user's configuration folder. Never the command line itself.
#pragma once

#include <QString>

namespace mqtt {

// The environment variable the password may come in.
constexpr const char* passwordVariable = "METERVIEW_MQTT_PASSWORD";

// The first line of the file, without its line end. False with a reason when it cannot be read.
bool readPasswordFile(const QString& path, QString* password, QString* error);

// A program's password: from the file when one is named, else from the environment (empty when
// that is not set). False with a reason when the named file cannot be read.
bool programPassword(const QString& file, QString* password, QString* error);

// The window's password file: meterview/mqtt-password in the configuration folder, mode 0600.
QString storedPasswordPath();
// The stored password, empty when there is none.
QString storedPassword();
// Writes the password (0600, its folder 0700), or removes the file for an empty one.
bool storePassword(const QString& password, QString* error);

} // namespace mqtt
