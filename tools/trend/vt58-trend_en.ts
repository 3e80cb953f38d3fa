<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>vt58::trend::TrendChart</name>
    <message>
        <source>开路</source>
        <translation>open</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>端口丢失</source>
        <translation>port lost</translation>
    </message>
    <message>
        <source>… 另 %1 个</source>
        <translation>… %1 more</translation>
    </message>
    <message>
        <source>地址 %1: %2</source>
        <translation>address %1: %2</translation>
    </message>
</context>
<context>
    <name>vt58::trend::TrendWindow</name>
    <message>
        <source>模块</source>
        <translation>module</translation>
    </message>
    <message>
        <source>VT58 温度趋势</source>
        <translation>VT58 Temperature Trend</translation>
    </message>
    <message>
        <source>序列</source>
        <translation>Series</translation>
    </message>
    <message>
        <source>最新</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>变化率 (℃/分)</source>
        <translation>Rate (°C/min)</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>站地址, 例如 1 或 1,2,5-8</source>
        <translation>Station addresses, such as 1 or 1,2,5-8</translation>
    </message>
    <message>
        <source>间隔 (秒)</source>
        <translation>Interval (s)</translation>
    </message>
    <message>
        <source>CSV 文件</source>
        <translation>CSV file</translation>
    </message>
    <message>
        <source>每个样本在采集时追加到此文件; 空着则写入数据目录下的新文件</source>
        <translation>Every sample is appended to this file as it is taken; left empty, a new file in the data folder</translation>
    </message>
    <message>
        <source>选择 CSV 文件</source>
        <translation>Choose a CSV file</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>视图</source>
        <translation>View</translation>
    </message>
    <message>
        <source>跟随</source>
        <translation>Follow</translation>
    </message>
    <message>
        <source>保持最新的样本可见; 缩放到过去时自动关闭</source>
        <translation>Keep the newest samples in view; turns off when you zoom into the past</translation>
    </message>
    <message>
        <source>每个模块一图</source>
        <translation>One chart per module</translation>
    </message>
    <message>
        <source>全部显示</source>
        <translation>Show all</translation>
    </message>
    <message>
        <source>导出 PNG</source>
        <translation>Export PNG</translation>
    </message>
    <message>
        <source>导出 SVG</source>
        <translation>Export SVG</translation>
    </message>
    <message>
        <source>打开日志</source>
        <translation>Open log</translation>
    </message>
    <message>
        <source>地址无效: 请填 1 到 247, 例如 1 或 1,2,5-8</source>
        <translation>Invalid address: give 1 to 247, such as 1 or 1,2,5-8</translation>
    </message>
    <message>
        <source>请选择端口</source>
        <translation>Choose a port</translation>
    </message>
    <message>
        <source>日志写入失败, 之后的样本不再记录: %1</source>
        <translation>The log cannot be written; samples from now on are not logged: %1</translation>
    </message>
    <message>
        <source>日志打不开: %1</source>
        <translation>The log does not open: %1</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在打开 %1, 日志: %2</source>
        <translation>Opening %1, log: %2</translation>
    </message>
    <message>
        <source>已停止; 日志: %1</source>
        <translation>Stopped; log: %1</translation>
    </message>
    <message>
        <source>查看日志 %1: %2 个样本</source>
        <translation>Reviewing %1: %2 samples</translation>
    </message>
    <message>
        <source>已打开 %1</source>
        <translation>Open: %1</translation>
    </message>
    <message>
        <source>端口打不开, 每秒重试: %1</source>
        <translation>The port does not open; trying every second: %1</translation>
    </message>
    <message>
        <source>端口丢失, 每秒重试同一路径: %1</source>
        <translation>Port lost; reopening the same path every second: %1</translation>
    </message>
    <message>
        <source>端口已恢复, 继续采集: %1</source>
        <translation>Port back; polling goes on: %1</translation>
    </message>
    <message>
        <source>地址 %1</source>
        <translation>Address %1</translation>
    </message>
    <message>
        <source>SVG 图像 (*.svg)</source>
        <translation>SVG images (*.svg)</translation>
    </message>
    <message>
        <source>PNG 图像 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>导出图表</source>
        <translation>Export the chart</translation>
    </message>
    <message>
        <source>已导出 %1</source>
        <translation>Exported %1</translation>
    </message>
    <message>
        <source>导出失败: %1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>none</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>odd</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>even</translation>
    </message>
    <message>
        <source>%1, %2 bit/s, %3, %4 位停止位</source>
        <translation>%1, %2 bit/s, %3, %4 stop bit(s)</translation>
    </message>
    <message>
        <source>%1 打不开: %2</source>
        <translation>%1 does not open: %2</translation>
    </message>
    <message>
        <source>%1 不是普通文件 (而是%2): 请选择一个日志文件</source>
        <translation>%1 is not a regular file (it is %2): choose a log file</translation>
    </message>
    <message>
        <source>%1 不是趋势日志: 第一行没有 time 列</source>
        <translation>%1 is not a trend log: its first line has no time column</translation>
    </message>
    <message>
        <source>%1 是 vt58ctl apply 的报告, 不是趋势日志: 它没有 %2 列</source>
        <translation>%1 is a report of vt58ctl apply, not a trend log: it has no %2 column</translation>
    </message>
    <message>
        <source>%1 不是趋势日志: 它没有 %2 列</source>
        <translation>%1 is not a trend log: it has no %2 column</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>no such file</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>文件系统只读</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>路径中有一段不是文件夹</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>名称太长</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>符号链接太多</source>
        <translation>too many symbolic links</translation>
    </message>
    <message>
        <source>读写错误</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>系统错误 %1</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>a folder</translation>
    </message>
    <message>
        <source>FIFO</source>
        <translation>a FIFO</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>a device</translation>
    </message>
    <message>
        <source>套接字</source>
        <translation>a socket</translation>
    </message>
    <message>
        <source>特殊文件</source>
        <translation>a special file</translation>
    </message>
    <message>
        <source>导出失败: 图像太大, 无法绘制: %1</source>
        <translation>Export failed: the picture is too large to draw: %1</translation>
    </message>
    <message>
        <source>%1 是指向 %2 的符号链接: 不经链接写入, 请直接选择 %2</source>
        <translation>%1 is a symbolic link to %2: nothing is written through a link; choose %2 itself</translation>
    </message>
    <message>
        <source>%1 不是普通文件 (而是%2): 请选择另一个文件名</source>
        <translation>%1 is not a regular file (it is %2): choose another name</translation>
    </message>
    <message>
        <source>%1 写不了: %2</source>
        <translation>%1 cannot be written: %2</translation>
    </message>
    <message>
        <source>%1 写不了: %2; 原文件未改动</source>
        <translation>%1 cannot be written: %2; the file is as it was</translation>
    </message>
    <message>
        <source>%1 已存在。要替换它吗?</source>
        <translation>%1 already exists. Replace it?</translation>
    </message>
    <message>
        <source>%1 不在端口表中</source>
        <translation>%1 is not in the port map</translation>
    </message>
    <message>
        <source>%1 不存在</source>
        <translation>%1 does not exist</translation>
    </message>
    <message>
        <source>没有打开 %1 的权限</source>
        <translation>no permission to open %1</translation>
    </message>
    <message>
        <source>%1 (进程 %2)</source>
        <translation>%1 (process %2)</translation>
    </message>
    <message>
        <source>某个程序</source>
        <translation>a program</translation>
    </message>
    <message>
        <source>%1 被另一个程序占用</source>
        <translation>%1 is held by another program</translation>
    </message>
    <message>
        <source>%1 被 %2 占用</source>
        <translation>%1 is held by %2</translation>
    </message>
    <message>
        <source>%1 不是串口</source>
        <translation>%1 is not a serial line</translation>
    </message>
    <message>
        <source>%1 是系统控制台, 不会打开</source>
        <translation>%1 is the system console, which is never opened</translation>
    </message>
    <message>
        <source>%1 是本程序自己的终端, 不会打开</source>
        <translation>%1 is this program&apos;s own terminal, which is never opened</translation>
    </message>
    <message>
        <source>连接不上, 稍后重试: %1</source>
        <translation>no connection, trying again shortly: %1</translation>
    </message>
    <message>
        <source>连接丢失, 稍后重连: %1</source>
        <translation>connection lost, connecting again shortly: %1</translation>
    </message>
    <message>
        <source>%1 的服务器断开了连接</source>
        <translation>the server of %1 closed the connection</translation>
    </message>
    <message>
        <source>无法解析主机名 %1</source>
        <translation>the name %1 was not resolved</translation>
    </message>
    <message>
        <source>%1 拒绝连接</source>
        <translation>%1 refused the connection</translation>
    </message>
    <message>
        <source>%2 ms 内连不上 %1</source>
        <translation>no connection to %1 within %2 ms</translation>
    </message>
    <message>
        <source>到 %1 的网络不通</source>
        <translation>%1 cannot be reached</translation>
    </message>
    <message>
        <source>%1 不接受 RFC 2217 串口控制</source>
        <translation>%1 refused RFC 2217 COM-port control</translation>
    </message>
    <message>
        <source>%1 未确认串口设置 (%2)</source>
        <translation>%1 did not acknowledge the line settings (%2)</translation>
    </message>
    <message>
        <source>%1 连不上</source>
        <translation>no connection to %1</translation>
    </message>
    <message>
        <source>%1 已断开或不接受设置 (%2)</source>
        <translation>%1 hung up or does not take the settings (%2)</translation>
    </message>
    <message>
        <source>设备忙</source>
        <translation>the device is busy</translation>
    </message>
    <message>
        <source>设备不在了</source>
        <translation>the device is gone</translation>
    </message>
</context>
</TS>
