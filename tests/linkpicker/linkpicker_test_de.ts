<?xml version="1.0" encoding="utf-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>DlgDeviceSelect</name>
    <message>
        <source>Dialog</source>
        <translation>Dialogfenster</translation>
    </message>
    <message>
        <source>Device List</source>
        <translation>Geräteliste</translation>
    </message>
    <message>
        <source>IC:</source>
        <translation>Chip:</translation>
    </message>
    <message>
        <source>Devices:</source>
        <translation>Geräte:</translation>
    </message>
    <message>
        <source>CH9329</source>
        <translation>CH9329</translation>
    </message>
    <message>
        <source>Uartbridge</source>
        <translation>UART-Brücke</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>Device List</source>
        <translation>Falscher Kontext</translation>
    </message>
</context>
</TS>
