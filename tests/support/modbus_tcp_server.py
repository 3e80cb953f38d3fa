#!/usr/bin/python3
# A Modbus TCP server of python3-pymodbus holding a module's registers, written without the
# tool's table, on 127.0.0.1 at the port given. For the tests and the bench: a server no one
# here wrote. Usage: modbus_tcp_server.py PORT
import sys
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer
regs = [0] * 0x300
regs[0x01] = 1      # station address
regs[0x03] = 5      # baud code 5: 9600
regs[0x05] = 310    # module temperature, tenths of a degree
regs[0x21] = 4242   # hardware ID
regs[0x28] = 253
regs[0x29] = 0x10000 - 105
regs[0x258] = 1     # channel 1 type J
regs[0x1F4] = 15
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, regs), zero_mode=True)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True), address=("127.0.0.1", int(sys.argv[1])))
