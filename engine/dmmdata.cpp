// SPDX-License-Identifier: MIT
#include "dmmdata.h"

DmmData::DmmData(QObject* parent) : QObject(parent) {}
