<?xml version="1.0" encoding="utf-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AlarmDialog</name>
    <message>
        <source>Alarms</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>One rule a line, e.g.
below 3.0 V for 5s
above 1.5 A
outside 4.75..5.25 V for 2s</source>
        <translation>每行一条规则，例如：
below 3.0 V for 5s
above 1.5 A
outside 4.75..5.25 V for 2s</translation>
    </message>
    <message>
        <source>program and arguments, run without a shell</source>
        <translation>程序及其参数，不经外壳运行</translation>
    </message>
    <message>
        <source>Record only from a rule on</source>
        <translation>由规则触发记录</translation>
    </message>
    <message>
        <source> s</source>
        <translation> 秒</translation>
    </message>
    <message>
        <source>no limit</source>
        <translation>不限</translation>
    </message>
    <message>
        <source>Start when</source>
        <translation>开始条件</translation>
    </message>
    <message>
        <source>Stop when</source>
        <translation>停止条件</translation>
    </message>
    <message>
        <source>Or stop after</source>
        <translation>或在此时间后停止</translation>
    </message>
    <message>
        <source>Keep before the start</source>
        <translation>保留开始前的读数</translation>
    </message>
    <message>
        <source>Rules (in the reading&apos;s base unit; prefixes such as 3000 mV are read)</source>
        <translation>规则（使用读数的基本单位；可用前缀，如 3000 mV）</translation>
    </message>
    <message>
        <source>On alarm, run</source>
        <translation>报警时运行</translation>
    </message>
    <message>
        <source>Rule %1, &quot;%2&quot;: %3</source>
        <translation>规则 %1“%2”：%3</translation>
    </message>
    <message>
        <source>Recording from a rule on needs the rule it starts with.</source>
        <translation>由规则触发记录需要填写开始条件。</translation>
    </message>
    <message>
        <source>Start when &quot;%1&quot;: %2</source>
        <translation>开始条件“%1”：%2</translation>
    </message>
    <message>
        <source>Stop when &quot;%1&quot;: %2</source>
        <translation>停止条件“%1”：%2</translation>
    </message>
</context>
<context>
    <name>ChannelDialog</name>
    <message>
        <source>Add Channel</source>
        <translation>添加通道</translation>
    </message>
    <message>
        <source>Product (A × B)</source>
        <translation>乘积 (A × B)</translation>
    </message>
    <message>
        <source>Quotient (A / B)</source>
        <translation>商 (A / B)</translation>
    </message>
    <message>
        <source>Difference (A − B)</source>
        <translation>差 (A − B)</translation>
    </message>
    <message>
        <source>Integral over time (∫ A dt)</source>
        <translation>对时间积分 (∫ A dt)</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>运算</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>单位</translation>
    </message>
</context>
<context>
    <name>ChartMarks</name>
    <message>
        <source>cleared</source>
        <translation>解除</translation>
    </message>
</context>
<context>
    <name>CombinedChart</name>
    <message>
        <source>overload</source>
        <translation>过载</translation>
    </message>
</context>
<context>
    <name>CombinedView</name>
    <message>
        <source>Combined View</source>
        <translation>组合视图</translation>
    </message>
    <message>
        <source>Add Channel...</source>
        <translation>添加通道...</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>导出...</translation>
    </message>
    <message>
        <source>The channel cannot be made: %1</source>
        <translation>无法建立该通道：%1</translation>
    </message>
    <message>
        <source>Export CSV/XLSX</source>
        <translation>导出 CSV/XLSX</translation>
    </message>
    <message>
        <source>CSV file (*.csv);;Excel workbook (*.xlsx)</source>
        <translation>CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx)</translation>
    </message>
    <message>
        <source>The export failed: %1</source>
        <translation>导出失败：%1</translation>
    </message>
    <message>
        <source>Exporting the readings...</source>
        <translation>正在导出读数...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>DlgDeviceSelect</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>IC:</source>
        <translation>芯片：</translation>
    </message>
    <message>
        <source>CH9329</source>
        <translation>CH9329</translation>
    </message>
    <message>
        <source>Uartbridge</source>
        <translation>Uartbridge</translation>
    </message>
    <message>
        <source>Devices:</source>
        <translation>设备：</translation>
    </message>
    <message>
        <source>Device List</source>
        <translation>设备列表</translation>
    </message>
</context>
<context>
    <name>MyDmm</name>
    <message>
        <source>The meter does not answer. It may be switched off (or have switched itself off), its dial may be on OFF, or it may not be sending to the PC. Switch it on, turn the dial to a measurement, check that the cable sits fully in the meter&apos;s socket, and if the meter has a button or setting that starts sending to the PC, use it.</source>
        <translation>万用表没有应答。它可能已关机（或已自动关机），旋钮可能在 OFF 位置，或者没有向电脑发送数据。请打开万用表，将旋钮转到一个测量功能，检查线缆是否完全插入万用表的插座；如果万用表有开始向电脑发送数据的按键或设置，请使用它。</translation>
    </message>
</context>
<context>
    <name>OptionDialog</name>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Infinite</source>
        <translation>无限</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英文</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Sample points</source>
        <translation>采样点数</translation>
    </message>
    <message>
        <source>Sample rate</source>
        <translation>采样间隔</translation>
    </message>
    <message>
        <source>Skip repeat reading</source>
        <translation>跳过重复读数</translation>
    </message>
    <message>
        <source>Please restart application for translation to take effect.</source>
        <translation>请重新启动程序以使语言设置生效。</translation>
    </message>
    <message>
        <source> days</source>
        <translation> 天</translation>
    </message>
    <message>
        <source>no limit</source>
        <translation>不限</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>Keep recordings for</source>
        <translation>记录保存期限</translation>
    </message>
    <message>
        <source>Keep recordings up to</source>
        <translation>记录总量上限</translation>
    </message>
    <message>
        <source>Sound on alarm</source>
        <translation>报警声音</translation>
    </message>
    <message>
        <source>Publish to MQTT</source>
        <translation>发布到 MQTT</translation>
    </message>
    <message>
        <source>meterview/HOST/SERIAL</source>
        <translation>meterview/主机名/序列号</translation>
    </message>
    <message>
        <source>the system&apos;s certificates</source>
        <translation>系统的证书</translation>
    </message>
    <message>
        <source>Home automation discovery</source>
        <translation>家庭自动化发现</translation>
    </message>
    <message>
        <source>Buttons pressed through the broker</source>
        <translation>通过代理服务器按键</translation>
    </message>
    <message>
        <source>Broker URL</source>
        <translation>代理服务器 URL</translation>
    </message>
    <message>
        <source>Topic prefix</source>
        <translation>主题前缀</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>CA certificates</source>
        <translation>CA 证书</translation>
    </message>
</context>
<context>
    <name>RecordingsDialog</name>
    <message>
        <source>Recordings</source>
        <translation>记录档案</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>End</source>
        <translation>结束</translation>
    </message>
    <message>
        <source>Readings</source>
        <translation>读数</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>功能</translation>
    </message>
    <message>
        <source>Cable</source>
        <translation>线缆</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Delete this recording from the journal?</source>
        <translation>要从记录日志中删除这条记录吗？</translation>
    </message>
    <message>
        <source>recording</source>
        <translation>记录中</translation>
    </message>
    <message>
        <source>Combined View</source>
        <translation>组合视图</translation>
    </message>
</context>
<context>
    <name>StatisticsPanel</name>
    <message>
        <source>Session</source>
        <translation>本次记录</translation>
    </message>
    <message>
        <source>Visible range</source>
        <translation>可见范围</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>数量</translation>
    </message>
    <message>
        <source>Minimum</source>
        <translation>最小值</translation>
    </message>
    <message>
        <source>at</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>最大值</translation>
    </message>
    <message>
        <source>Mean</source>
        <translation>平均值</translation>
    </message>
    <message>
        <source>Std. deviation</source>
        <translation>标准差</translation>
    </message>
    <message>
        <source>Integral</source>
        <translation>积分</translation>
    </message>
    <message>
        <source>Overloads</source>
        <translation>过载</translation>
    </message>
    <message>
        <source>Non-numbers</source>
        <translation>非数值</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Alarm events and markers</source>
        <translation>报警事件与标记</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>Toolbar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>命令</translation>
    </message>
    <message>
        <source>LCD</source>
        <translation>液晶显示</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>记录</translation>
    </message>
    <message>
        <source>Chart</source>
        <translation>曲线</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>选项</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Rel</source>
        <translation>相对值</translation>
    </message>
    <message>
        <source>Hz %</source>
        <translation>Hz %</translation>
    </message>
    <message>
        <source>Hold</source>
        <translation>保持</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>背光</translation>
    </message>
    <message>
        <source>PEAK Max/Min
</source>
        <translation>峰值 最大/最小
</translation>
    </message>
    <message>
        <source>Exit PEAK Max/Min
</source>
        <translation>退出峰值
</translation>
    </message>
    <message>
        <source>Max/Min</source>
        <translation>最大/最小</translation>
    </message>
    <message>
        <source>Exit Max /Min
</source>
        <translation>退出最大/最小
</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>No.</source>
        <translation>序号</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>功能</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>量程</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>数值</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>单位</translation>
    </message>
    <message>
        <source>Can not open file.</source>
        <translation>无法打开文件。</translation>
    </message>
    <message>
        <source>Failed to open device.</source>
        <translation>打开设备失败。</translation>
    </message>
    <message>
        <source>Are you sure you want to delete this data?</source>
        <translation>确定要删除这些数据吗？</translation>
    </message>
    <message>
        <source>Manual</source>
        <comment>the user manual</comment>
        <translation>说明书</translation>
    </message>
    <message>
        <source>Manual</source>
        <comment>manual ranging</comment>
        <translation>手动量程</translation>
    </message>
    <message>
        <source>Export the datas to a excel file.</source>
        <translation>将数据导出到 Excel 文件。</translation>
    </message>
    <message>
        <source>The datas is exported successfully.<byte value="xd"/>
Do you want to open this file?</source>
        <translation>数据导出成功。<byte value="xd"/>
是否打开此文件？</translation>
    </message>
    <message>
        <source>The datas is exported failed.</source>
        <translation>数据导出失败。</translation>
    </message>
    <message>
        <source>Export the chart to a JPEG file.</source>
        <translation>将曲线导出为 JPEG 文件。</translation>
    </message>
    <message>
        <source>Failed to save the chart.</source>
        <translation>保存曲线失败。</translation>
    </message>
    <message>
        <source>The datas is exported failed, your computer may not have installed excel.</source>
        <translation>数据导出失败，您的电脑可能没有安装 Excel。</translation>
    </message>
    <message>
        <source>The user manual &quot;%1&quot; is not in the folder the program was started from.</source>
        <translation>用户手册“%1”不在程序的启动文件夹中。</translation>
    </message>
    <message>
        <source>No program to open the user manual &quot;%1&quot; is installed.</source>
        <translation>没有安装可以打开用户手册“%1”的程序。</translation>
    </message>
    <message>
        <source>Access to the cable %1 was refused, so it cannot be opened.

Install the rule %2 (it comes with meterview; in the source tree it is app/linux/70-meterview.rules), run &quot;udevadm control --reload&quot; as root, then plug the cable in again.</source>
        <translation>访问电缆 %1 被拒绝，因此无法打开。

请安装规则 %2（随 meterview 提供；源代码中位于 app/linux/70-meterview.rules），以 root 身份运行 &quot;udevadm control --reload&quot;，然后重新插入电缆。</translation>
    </message>
    <message>
        <source>Recordings…</source>
        <translation>记录档案…</translation>
    </message>
    <message>
        <source>Export CSV/XLSX…</source>
        <translation>导出 CSV/XLSX…</translation>
    </message>
    <message>
        <source>Journal on</source>
        <translation>日志开启</translation>
    </message>
    <message>
        <source>Journal off</source>
        <translation>日志关闭</translation>
    </message>
    <message>
        <source>Every recorded reading is kept in %1.</source>
        <translation>每个记录的读数都保存在 %1 中。</translation>
    </message>
    <message>
        <source>Readings are kept in memory only.</source>
        <translation>读数仅保存在内存中。</translation>
    </message>
    <message>
        <source>Recording journal unavailable: %1. Readings are kept in memory only.</source>
        <translation>记录日志不可用：%1。读数仅保存在内存中。</translation>
    </message>
    <message>
        <source>meterview was not closed properly. Restore the %1 readings recorded from %2 to %3?</source>
        <translation>meterview 上次未正常关闭。是否恢复从 %2 到 %3 记录的 %1 个读数？</translation>
    </message>
    <message>
        <source>The journal holds no recording yet.</source>
        <translation>记录日志中还没有记录。</translation>
    </message>
    <message>
        <source>Export CSV/XLSX</source>
        <translation>导出 CSV/XLSX</translation>
    </message>
    <message>
        <source>CSV file (*.csv);;Excel workbook (*.xlsx)</source>
        <translation>CSV 文件 (*.csv);;Excel 工作簿 (*.xlsx)</translation>
    </message>
    <message>
        <source>Exporting the readings...</source>
        <translation>正在导出读数...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>The export failed: %1</source>
        <translation>导出失败：%1</translation>
    </message>
    <message>
        <source>%1 already exists.
Do you want to replace it?</source>
        <translation>%1 已存在。
要替换它吗？</translation>
    </message>
    <message>
        <source>%1 readings did not fit in memory while the file could not be written and are not in the journal</source>
        <translation>文件无法写入期间有 %1 个读数超出内存上限，未保存到日志中</translation>
    </message>
    <message>
        <source>Journal waiting</source>
        <translation>日志等待中</translation>
    </message>
    <message>
        <source>%1 cannot be written now (%2): the readings wait in memory and are written as soon as it can be.</source>
        <translation>%1 暂时无法写入（%2）：读数暂存在内存中，一旦可以写入即写入。</translation>
    </message>
    <message>
        <source>Recording journal: %1.</source>
        <translation>记录日志：%1。</translation>
    </message>
    <message>
        <source>The recording shown is no longer in the journal.</source>
        <translation>所显示的记录已不在日志中。</translation>
    </message>
    <message>
        <source>Save wire capture...</source>
        <translation>保存通信记录...</translation>
    </message>
    <message>
        <source>Save the frames exchanged with the meter since the window was opened, for a bug report</source>
        <translation>保存自窗口打开以来与万用表交换的帧，用于问题报告</translation>
    </message>
    <message>
        <source>Save wire capture</source>
        <translation>保存通信记录</translation>
    </message>
    <message>
        <source>Wire capture (*.txt)</source>
        <translation>通信记录 (*.txt)</translation>
    </message>
    <message>
        <source>Combined View</source>
        <translation>组合视图</translation>
    </message>
    <message>
        <source>Several recordings, live or journaled, on one time axis, with channels computed from them</source>
        <translation>将多个记录（实时或日志中的）显示在同一时间轴上，并由它们计算通道</translation>
    </message>
    <message>
        <source>A recording cannot be shown: %1</source>
        <translation>无法显示记录：%1</translation>
    </message>
    <message>
        <source>Every cable present is open in another window.</source>
        <translation>所有现有的线缆都已在其他窗口中打开。</translation>
    </message>
    <message>
        <source>New Window</source>
        <translation>新窗口</translation>
    </message>
    <message>
        <source>A new window for another meter (%1)</source>
        <translation>为另一台仪表打开新窗口（%1）</translation>
    </message>
    <message>
        <source>The cable %1 is open in another window.</source>
        <translation>线缆 %1 已在其他窗口中打开。</translation>
    </message>
    <message>
        <source>No cable %1 is present. The window is not connected; Connect chooses another cable.</source>
        <translation>线缆 %1 不存在。窗口未连接；“连接”可选择其他线缆。</translation>
    </message>
    <message>
        <source>Statistics</source>
        <translation>统计</translation>
    </message>
    <message>
        <source>Alarms</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>Alarm rules, the command run on an alarm, and recording from a rule on</source>
        <translation>报警规则、报警时运行的命令以及由规则触发的记录</translation>
    </message>
    <message>
        <source>Marker</source>
        <translation>标记</translation>
    </message>
    <message>
        <source>Put a marker with a short text at the current time (M)</source>
        <translation>在当前时间放置带简短文字的标记（M）</translation>
    </message>
    <message>
        <source>Alarm</source>
        <translation>报警</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Marker: %1</source>
        <translation>标记：%1</translation>
    </message>
    <message>
        <source>Alarm: %1</source>
        <translation>报警：%1</translation>
    </message>
    <message>
        <source>Alarm cleared: %1</source>
        <translation>报警解除：%1</translation>
    </message>
    <message>
        <source>Alarm acknowledged: %1</source>
        <translation>报警已确认：%1</translation>
    </message>
    <message>
        <source>%1: inactive, %2</source>
        <translation>%1：未生效，%2</translation>
    </message>
    <message>
        <source>%1: fired</source>
        <translation>%1：已报警</translation>
    </message>
    <message>
        <source>%1: watching</source>
        <translation>%1：监视中</translation>
    </message>
    <message>
        <source>Alarms: %1</source>
        <translation>报警：%1</translation>
    </message>
    <message>
        <source>, %1 fired</source>
        <translation>，%1 条已报警</translation>
    </message>
    <message>
        <source>, %1 inactive</source>
        <translation>，%1 条未生效</translation>
    </message>
    <message>
        <source>Armed</source>
        <translation>等待触发</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>记录中</translation>
    </message>
    <message>
        <source>Stopped by %1</source>
        <translation>已由 %1 停止</translation>
    </message>
    <message>
        <source>Stopped after %1 s</source>
        <translation>已在 %1 秒后停止</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1，时间 %2</translation>
    </message>
    <message>
        <source>The alarm command did not start: %1</source>
        <translation>报警命令未能启动：%1</translation>
    </message>
    <message>
        <source>cleared</source>
        <translation>解除</translation>
    </message>
    <message>
        <source>Cleared</source>
        <translation>解除</translation>
    </message>
    <message>
        <source>Acknowledged</source>
        <translation>已确认</translation>
    </message>
    <message>
        <source>Alarm: %1 at %2</source>
        <translation>报警：%1，时间 %2</translation>
    </message>
    <message>
        <source>, and %1 earlier</source>
        <translation>，另有 %1 条更早的报警</translation>
    </message>
    <message>
        <source>Marker at %1:</source>
        <translation>在 %1 放置标记：</translation>
    </message>
    <message>
        <source>Marker at this reading...</source>
        <translation>在此读数处放置标记...</translation>
    </message>
    <message>
        <source>MQTT waiting: %1</source>
        <translation>MQTT 等待中：%1</translation>
    </message>
    <message>
        <source>MQTT connected</source>
        <translation>MQTT 已连接</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>正在连接</translation>
    </message>
</context>
<context>
    <name>WireCapture</name>
    <message>
        <source>cannot write the capture %1: %2</source>
        <translation>无法写入通信记录 %1：%2</translation>
    </message>
    <message>
        <source>the capture %1 could not be written on: %2</source>
        <translation>通信记录 %1 无法继续写入：%2</translation>
    </message>
</context>
<context>
    <name>journal::Journal</name>
    <message>
        <source>the journal is not open</source>
        <translation>记录日志未打开</translation>
    </message>
    <message>
        <source>the file cannot be written</source>
        <translation>无法写入该文件</translation>
    </message>
    <message>
        <source>the export was cancelled</source>
        <translation>导出已取消</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>磁盘已满</translation>
    </message>
    <message>
        <source>the file is in use by another program</source>
        <translation>该文件正被另一个程序使用</translation>
    </message>
    <message>
        <source>the file is damaged</source>
        <translation>该文件已损坏</translation>
    </message>
    <message>
        <source>the file cannot be opened</source>
        <translation>无法打开该文件</translation>
    </message>
    <message>
        <source>the file cannot be written (%1)</source>
        <translation>无法写入该文件（%1）</translation>
    </message>
    <message>
        <source>the folder %1 cannot be created</source>
        <translation>无法创建文件夹 %1</translation>
    </message>
    <message>
        <source>%1 is not a file</source>
        <translation>%1 不是文件</translation>
    </message>
    <message>
        <source>the file is damaged and cannot be moved aside</source>
        <translation>该文件已损坏且无法移开</translation>
    </message>
    <message>
        <source>the file was written by a newer version of meterview</source>
        <translation>该文件由更新版本的 meterview 写入</translation>
    </message>
    <message>
        <source>the file is not a recording journal</source>
        <translation>该文件不是记录日志</translation>
    </message>
    <message>
        <source>the file&apos;s folder does not allow a write-ahead log</source>
        <translation>该文件所在的文件夹不允许预写日志</translation>
    </message>
    <message>
        <source>the journal cannot be read</source>
        <translation>无法读取记录日志</translation>
    </message>
    <message>
        <source>the recording is not in the file yet: %1</source>
        <translation>该记录尚未写入文件：%1</translation>
    </message>
    <message>
        <source>the recording is no longer in the journal</source>
        <translation>该记录已不在日志中</translation>
    </message>
    <message>
        <source>the lock file %1 is not a regular file</source>
        <translation>锁文件 %1 不是普通文件</translation>
    </message>
    <message>
        <source>the lock file %1 cannot be created: %2</source>
        <translation>无法创建锁文件 %1：%2</translation>
    </message>
    <message>
        <source>the lock file %1 keeps changing</source>
        <translation>锁文件 %1 不断变化</translation>
    </message>
    <message>
        <source>the file was damaged and has been renamed to %1; a new journal was started</source>
        <translation>该文件已损坏，已重命名为 %1；已新建日志</translation>
    </message>
    <message>
        <source>the file was damaged and has been renamed to %1; recording goes on in a new journal</source>
        <translation>该文件已损坏，已重命名为 %1；记录在新日志中继续</translation>
    </message>
    <message>
        <source>%1 was replaced or removed while recording; recording goes on in a new journal there</source>
        <translation>记录期间 %1 被替换或删除；记录在该位置的新日志中继续</translation>
    </message>
    <message>
        <source>%1 readings and the end of the session could not be written: %2</source>
        <translation>%1 个读数及会话结束无法写入：%2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Shows, records and charts the readings of a handheld multimeter on a USB cable.
Start it from its own folder: &quot;OTHER.qm&quot; (the Chinese texts) and &quot;Software User Manual.pdf&quot; are looked for in the working directory.
Click Connect to reach the meter; without a cable, --simulate gives one.
The wire debug output (every frame, every display tick) is off; QT_LOGGING_RULES=&quot;meterview.wire.debug=true&quot; turns it on.</source>
        <translation>显示、记录并绘制通过 USB 线缆连接的手持万用表的读数。
请在程序所在的文件夹中启动它：“OTHER.qm”（中文文本）和“Software User Manual.pdf”在工作目录中查找。
点击“连接”以连接万用表；没有线缆时，--simulate 提供一根模拟线缆。
线路调试输出（每一帧、每次显示刷新）默认关闭；QT_LOGGING_RULES=&quot;meterview.wire.debug=true&quot; 将其打开。</translation>
    </message>
    <message>
        <source>Plug simulated meter cables before the window opens, so the program runs without hardware. LIST names cables separated by commas, each &quot;ch9329&quot; or &quot;uartbridge&quot; with options after colons (variant1, variant2, fast, serial=TEXT, baud=N, mode=N, seed=N), for example --simulate=ch9329:variant2,uartbridge. A bare --simulate plugs one CH9329 cable.</source>
        <translation>在窗口打开之前接入模拟的万用表线缆，使程序无需硬件即可运行。LIST 列出以逗号分隔的线缆，每项为 &quot;ch9329&quot; 或 &quot;uartbridge&quot;，其后可用冒号附加选项（variant1、variant2、fast、serial=TEXT、baud=N、mode=N、seed=N），例如 --simulate=ch9329:variant2,uartbridge。只写 --simulate 时接入一根 CH9329 线缆。</translation>
    </message>
    <message>
        <source>The meter model, which selects its ranges and functions (default QM270C). A name with the letter E, such as QM270E, is a meter of the second variant (ranges 2 / 22 / 220, LPF, AC+DC): use it with a variant2 cable. options.xml keeps QM270C.</source>
        <translation>万用表型号，决定其量程和功能（默认 QM270C）。含字母 E 的名称（如 QM270E）表示第二种型号的万用表（量程 2 / 22 / 220、LPF、AC+DC）：请与 variant2 线缆一起使用。options.xml 仍记录 QM270C。</translation>
    </message>
    <message>
        <source>Keep the settings in FILE instead of options.xml beside the program. The installed launcher uses it, since the program&apos;s folder is not the user&apos;s to write.</source>
        <translation>将设置保存在 FILE 中，而不是程序旁边的 options.xml。安装后的启动脚本使用此选项，因为用户无权写入程序所在的文件夹。</translation>
    </message>
    <message>
        <source>Keep the recording journal in the file PATH instead of recordings.sqlite in the user&apos;s data folder. Every recorded reading is written there within a second, so a recording survives a crash.</source>
        <translation>将记录日志保存在文件 PATH 中，而不是用户数据文件夹中的 recordings.sqlite。每个记录的读数在一秒内写入该文件，因此记录在程序崩溃后依然保留。</translation>
    </message>
    <message>
        <source>Keep no recording journal: readings are kept in memory only.</source>
        <translation>不保存记录日志：读数仅保存在内存中。</translation>
    </message>
    <message>
        <source>--journal and --no-journal exclude each other.</source>
        <translation>--journal 与 --no-journal 不能同时使用。</translation>
    </message>
    <message>
        <source>--journal needs a file name.</source>
        <translation>--journal 需要一个文件名。</translation>
    </message>
    <message>
        <source>Connect the cable CABLE, named by its serial number or its interface path, without the Device List; the window title shows it. Given several times, each cable gets a window of its own. New Window (Ctrl+N) opens a window for another cable later.</source>
        <translation>不经设备列表直接连接线缆 CABLE（以其序列号或接口路径指定）；窗口标题显示该线缆。多次给出时，每条线缆各有一个窗口。之后可用“新窗口”（Ctrl+N）为另一条线缆打开窗口。</translation>
    </message>
    <message>
        <source>--device needs a serial number or an interface path.</source>
        <translation>--device 需要序列号或接口路径。</translation>
    </message>
</context>
</TS>
