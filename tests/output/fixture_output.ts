<?xml version="1.0" encoding="utf-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Widget</name>
    <message>
        <source>Export the datas to a excel file.</source>
        <translation>将数据导出到 Excel 文件。</translation>
    </message>
    <message>
        <source>The datas is exported successfully.&#xd;
Do you want to open this file?</source>
        <translation>数据导出成功。&#xd;
是否打开此文件？</translation>
    </message>
    <message>
        <source>The datas is exported failed.</source>
        <translation>数据导出失败。</translation>
    </message>
    <message>
        <source>The datas is exported failed, your computer may not have installed excel.</source>
        <translation>数据导出失败，您的计算机可能没有安装 Excel。</translation>
    </message>
    <message>
        <source>Export the chart to a JPEG file.</source>
        <translation>将图表导出为 JPEG 文件。</translation>
    </message>
    <message>
        <source>Test Data</source>
        <translation>测试数据</translation>
    </message>
</context>
</TS>
