<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>vt58</name>
    <message>
        <source>VT58 调试软件</source>
        <translation>VT58 Configuration Tool</translation>
    </message>
    <message>
        <source>VT58 调试软件 https://www.zemtrel.example/ V1.2</source>
        <translation>VT58 Configuration Tool https://www.zemtrel.example/ V1.2</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持%1</source>
        <translation>%1 not supported</translation>
    </message>
    <message>
        <source>不支持%1位</source>
        <translation>%1 stop bits not supported</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the serial port first</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the module to configure</translation>
    </message>
    <message>
        <source>进入设置</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置范围为(-%1~%2)</source>
        <translation>Range -%1 to %2</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>读取CH1</source>
        <translation>Read CH1</translation>
    </message>
    <message>
        <source>读取CH2</source>
        <translation>Read CH2</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>PC端不支持%1，可使用%2停止位测试</source>
        <translation>The PC side does not support %1; test with %2 stop bits</translation>
    </message>
    <message>
        <source>可设置为物理量或AD值显示</source>
        <translation>Can show a physical value or an AD value</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>本软件不支持%1波特率</source>
        <translation>This software does not support %1 baud</translation>
    </message>
    <message>
        <source>自动查找功能只能接一个设备</source>
        <translation>Auto-detect works with a single device connected</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Test start: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, 通讯正常</source>
        <translation>Test end: COM-%1, baud rate = %2, answered</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, 通讯超时</source>
        <translation>Test end: COM-%1, baud rate = %2, timed out</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Answer: </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Detection finished!</translation>
    </message>
    <message>
        <source>%1 非法功能</source>
        <translation>%1 illegal function</translation>
    </message>
    <message>
        <source>%1 非法数据地址</source>
        <translation>%1 illegal data address</translation>
    </message>
    <message>
        <source>%1 非法数据值</source>
        <translation>%1 illegal data value</translation>
    </message>
    <message>
        <source>%1 从站设备故障</source>
        <translation>%1 server device failure</translation>
    </message>
    <message>
        <source>异常代码 %1</source>
        <translation>exception code %1</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Please choose first</translation>
    </message>
    <message>
        <source>站地址须为%1~%2之间的数值</source>
        <translation>The station address must be a number from %1 to %2</translation>
    </message>
    <message>
        <source>CH1偏移值须为-%1~%2之间的数值</source>
        <translation>The CH1 offset must be a number from -%1 to %2</translation>
    </message>
    <message>
        <source>CH2偏移值须为-%1~%2之间的数值</source>
        <translation>The CH2 offset must be a number from -%1 to %2</translation>
    </message>
    <message>
        <source>地址须为%1~%2之间的数值</source>
        <translation>The address must be a number from %1 to %2</translation>
    </message>
    <message>
        <source>版权信息</source>
        <translation>Rights notice</translation>
    </message>
    <message>
        <source>VT58 温度变送模块调试软件 Zemtrel V1.0</source>
        <translation>VT58 temperature transmitter configuration software Zemtrel V1.0</translation>
    </message>
</context>
</TS>
