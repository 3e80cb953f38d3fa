// The frame codec against published CRC-16/MODBUS vectors and the frames the module speaks.

#include "Hex.h"
#include "codec/Module1.h"
#include "codec/Rtu.h"
#include "window/ExceptionText.h"

#include <QtTest>

using vt58::codec::Bytes;
using namespace vt58::codec;

// Checks the codec against fixed bytes: CRC calculation and checking, hex text in both directions,
// frame length prediction, frame building and exception naming. Most checks come in pairs: a slot
// ending in _data fills a table, and Qt Test runs the slot of the same name once per row, where
// QFETCH reads the columns by name. The slots share no state, so rows and tests can be added in
// any order. Declaring Bytes as a metatype is what lets it serve as a column type.
Q_DECLARE_METATYPE(Bytes)

namespace {
using vt58::test::hex;
}

class TstCodec : public QObject {
    Q_OBJECT
private slots:
    // The expected CRC is split into lo and hi in the order the bytes go on the wire, low byte
    // first. The check value 0x4B37 therefore appears as 0x37, 0x4B.
    void crc_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<int>("lo");
        QTest::addColumn<int>("hi");
        QTest::newRow("check value over 123456789") << Bytes { '1', '2', '3', '4', '5', '6', '7', '8', '9' } << 0x37 << 0x4B;
        QTest::newRow("read baud rate at 1") << hex("01 03 00 03 00 01") << 0x74 << 0x0A;
        QTest::newRow("detection probe") << hex("00 03 00 00 00 05") << 0x84 << 0x18;
        QTest::newRow("baud rate reply") << hex("01 03 02 00 05") << 0x78 << 0x47;
        QTest::newRow("read baud rate at 0") << hex("00 03 00 03 00 01") << 0x75 << 0xDB;
        QTest::newRow("set baud 9600") << hex("01 06 00 03 00 05") << 0xB9 << 0xC9;
        QTest::newRow("set type none selected") << hex("01 06 02 58 00 FF") << 0x49 << 0xE1;
        // Offsets travel as signed tenths in two's complement: -1.5 is -15, which is 0xFFF1.
        QTest::newRow("set offset -1.5") << hex("01 06 01 F4 FF F1") << 0x49 << 0xB0;
        QTest::newRow("set both offsets") << hex("01 10 01 F4 00 02 04 FF F1 00 0F") << 0xD1 << 0x6B;
        QTest::newRow("set station 300") << hex("01 06 00 01 01 2C") << 0xD8 << 0x47;
        QTest::newRow("enter settings") << hex("01 06 01 0A 00 01") << 0x69 << 0xF4;
        // With no bytes to process the CRC keeps its starting value, 0xFFFF.
        QTest::newRow("nothing covered") << Bytes {} << 0xFF << 0xFF;
    }
    void crc()
    {
        QFETCH(Bytes, data);
        QFETCH(int, lo);
        QFETCH(int, hi);
        std::uint8_t l = 0, h = 0;
        GetCRC(data, static_cast<std::int16_t>(data.size()), l, h);
        QCOMPARE(int(l), lo);
        QCOMPARE(int(h), hi);
        // appendCRC must agree with GetCRC and add the low byte first, directly after the data.
        Bytes framed = data;
        appendCRC(framed);
        QCOMPARE(int(framed[data.size()]), lo);
        QCOMPARE(int(framed[data.size() + 1]), hi);
    }

    void crcWritesIntoTheFrameItCovers()
    {
        // The last two bytes are room for the CRC. The length 6 keeps them out of the sum, while
        // the outputs point into the buffer being read.
        Bytes frame = hex("01 03 00 03 00 01 00 00");
        GetCRC(frame, 6, frame[6], frame[7]);
        QCOMPARE(GetHEXString(frame), std::string("01 03 00 03 00 01 74 0A"));
    }

    void checkCrc()
    {
        const Bytes good = hex("01 03 02 00 05 78 47");
        QVERIFY(CheckCRC(good, 7));
        // Flips the lowest bit of each of the 7 bytes in turn, the two CRC bytes included; a CRC
        // detects every single-bit error.
        for (std::size_t i = 0; i < good.size(); ++i) {
            Bytes bad = good;
            bad[i] ^= 0x01;
            QVERIFY2(!CheckCRC(bad, 7), qPrintable(QString("byte %1 changed").arg(i)));
        }
        // FF FF is the correct CRC of zero bytes, so arithmetic alone would accept it. A frame
        // with no content must still be refused.
        QVERIFY(!CheckCRC(hex("FF FF"), 2));
        std::uint8_t l = 0, h = 0;
        GetCRC(Bytes { 0x01 }, 1, l, h);
        QVERIFY(CheckCRC(Bytes { 0x01, l, h }, 3));
        // For the byte 01 the CRC is 0x807E, so the two halves differ and swapping them has to
        // fail.
        QVERIFY(!CheckCRC(Bytes { 0x01, h, l }, 3));
    }

    void hexString_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<QString>("text");
        QTest::newRow("three bytes") << Bytes { 0x0A, 0xFF, 0x00 } << "0A FF 00";
        QTest::newRow("one byte") << Bytes { 0x05 } << "05";
        QTest::newRow("empty") << Bytes {} << "";
    }
    void hexString()
    {
        QFETCH(Bytes, data);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(GetHEXString(data)), text);
    }

    // On rows with ok false the bytes column is only a filler and is not compared.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("spaces at the ends") << " 01 03 " << " " << true << Bytes { 0x01, 0x03 };
        QTest::newRow("one digit and lower case") << "1 a 0A" << " " << true << Bytes { 0x01, 0x0A, 0x0A };
        // The limit is on the value, not the number of digits: 00FF is 255 and passes, while 100
        // is 256 and fails.
        QTest::newRow("leading zeros") << "00FF" << " " << true << Bytes { 0xFF };
        QTest::newRow("other delimiter") << "01,02" << "," << true << Bytes { 0x01, 0x02 };
        // The second space leaves an empty item between the two numbers, which is an error and is
        // not skipped.
        QTest::newRow("two spaces between") << "01  03" << " " << false << Bytes {};
        QTest::newRow("bad digit") << "01 G1" << " " << false << Bytes {};
        QTest::newRow("above FF") << "100" << " " << false << Bytes {};
        QTest::newRow("sign") << "-1" << " " << false << Bytes {};
        QTest::newRow("tab kept at the end") << "01\t" << " " << false << Bytes {};
        QTest::newRow("empty after trimming") << "   " << " " << false << Bytes {};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        QFETCH(bool, ok);
        QFETCH(Bytes, bytes);
        const auto result = GetByteArrForHexString(text.toStdString(), delimiter.toStdString());
        QCOMPARE(result.has_value(), ok);
        // The comparison above leaves the slot on a mismatch, so the result holds a value whenever
        // it is dereferenced here.
        if (ok)
            QCOMPARE(*result, bytes);
    }

    // As a module sees a request coming in.
    void requestLength_data()
    {
        // A length of -1 stands for an empty result: the length cannot be told from the bytes so
        // far.
        QTest::addColumn<Bytes>("received");
        QTest::addColumn<int>("length");
        QTest::newRow("one byte: not yet") << hex("01") << -1;
        QTest::newRow("read") << hex("01 03") << 8;
        QTest::newRow("write") << hex("01 06 00") << 8;
        // The byte count is the seventh byte, so six bytes are one too few.
        QTest::newRow("write multiple before its count") << hex("01 10 01 F4 00 02") << -1;
        QTest::newRow("write multiple of 4 bytes") << hex("01 10 01 F4 00 02 04") << 13;
        // 7 bytes up to the count, 255 of data and 2 of CRC make 264, which no longer fits in one
        // byte. The count is followed even though two registers would need only 4.
        QTest::newRow("write multiple of 255 bytes") << hex("01 10 00 00 00 02 FF") << 264;
        QTest::newRow("other function: by silence") << hex("01 04 00 00 00 01") << -1;
    }
    void requestLength()
    {
        QFETCH(Bytes, received);
        QFETCH(int, length);
        // The qualified name is needed because the slot of the same name hides the free function.
        const auto got = vt58::codec::requestLength(received);
        QCOMPARE(got ? int(*got) : -1, length);
    }

    // As a master sees the reply it waits for.
    void replyLength_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        // A read reply has address, function, byte count, two bytes per register and the CRC: 5 +
        // 2 x 1 = 7, and 9 for two registers.
        QTest::newRow("read one") << 0x03 << 1 << 7;
        QTest::newRow("read two") << 0x03 << 2 << 9;
        QTest::newRow("write one: the echo") << 0x06 << 1 << 8;
        QTest::newRow("write two: address and count") << 0x10 << 2 << 8;
    }
    void replyLength()
    {
        QFETCH(int, function);
        QFETCH(int, count);
        QFETCH(int, length);
        QCOMPARE(int(vt58::codec::replyLength(std::uint8_t(function), std::uint16_t(count))), length);
    }

    // The request bytes after the address, framed: vectors from another Modbus implementation.
    void builders_data()
    {
        QTest::addColumn<Bytes>("frame");
        QTest::addColumn<Bytes>("expected");
        // -1.5 and 1.5 in tenths, as register values.
        const std::uint16_t offsets[] = { 0xFFF1, 0x000F };
        QTest::newRow("read baud rate") << framed(1, readPdu(0x0003, 1)) << hex("01 03 00 03 00 01 74 0A");
        QTest::newRow("set offset 1 to -1.5") << framed(1, writeSinglePdu(0x01F4, 0xFFF1))
                                              << hex("01 06 01 F4 FF F1 49 B0");
        QTest::newRow("set both offsets") << framed(1, writeMultiplePdu(0x01F4, offsets))
                                          << hex("01 10 01 F4 00 02 04 FF F1 00 0F D1 6B");
    }
    void builders()
    {
        QFETCH(Bytes, frame);
        QFETCH(Bytes, expected);
        QCOMPARE(frame, expected);
    }

    void exceptionNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("illegal function") << 1 << "illegal function" << "01 非法功能";
        QTest::newRow("illegal data address") << 2 << "illegal data address" << "02 非法数据地址";
        QTest::newRow("illegal data value") << 3 << "illegal data value" << "03 非法数据值";
        QTest::newRow("device failure") << 4 << "server device failure" << "04 从站设备故障";
        // The two name sources cover different codes: 6 has an English name but falls back to the
        // numbered text in the window. 0x0C has neither, and both fallbacks print two hex digits.
        QTest::newRow("busy: no window text") << 6 << "server device busy" << "异常代码 06";
        QTest::newRow("no name") << 0x0C << "exception 0x0C" << "异常代码 0C";
    }
    void exceptionNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(exceptionName(std::uint8_t(code))), name);
        QCOMPARE(QString::fromStdString(vt58::window::exceptionText(std::uint8_t(code))), text);
    }
};

// No application object is created, which suffices because no slot here needs an event loop.
QTEST_APPLESS_MAIN(TstCodec)
#include "tst_codec.moc"
