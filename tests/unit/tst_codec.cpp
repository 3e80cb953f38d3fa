// The frame codec against published CRC-16/MODBUS vectors and the frames the module speaks.

#include "Hex.h"
#include "codec/Module1.h"

#include <QtTest>

using vt58::codec::Bytes;
using namespace vt58::codec;

Q_DECLARE_METATYPE(Bytes)

namespace {
using vt58::test::hex;
}

class TstCodec : public QObject {
    Q_OBJECT
private slots:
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
        QTest::newRow("set offset -1.5") << hex("01 06 01 F4 FF F1") << 0x49 << 0xB0;
        QTest::newRow("set both offsets") << hex("01 10 01 F4 00 02 04 FF F1 00 0F") << 0xD1 << 0x6B;
        QTest::newRow("set station 300") << hex("01 06 00 01 01 2C") << 0xD8 << 0x47;
        QTest::newRow("enter settings") << hex("01 06 01 0A 00 01") << 0x69 << 0xF4;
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
        Bytes framed = data;
        appendCRC(framed);
        QCOMPARE(int(framed[data.size()]), lo);
        QCOMPARE(int(framed[data.size() + 1]), hi);
    }

    void crcWritesIntoTheFrameItCovers()
    {
        Bytes frame = hex("01 03 00 03 00 01 00 00");
        GetCRC(frame, 6, frame[6], frame[7]);
        QCOMPARE(GetHEXString(frame), std::string("01 03 00 03 00 01 74 0A"));
    }

    void checkCrc()
    {
        const Bytes good = hex("01 03 02 00 05 78 47");
        QVERIFY(CheckCRC(good, 7));
        for (std::size_t i = 0; i < good.size(); ++i) {
            Bytes bad = good;
            bad[i] ^= 0x01;
            QVERIFY2(!CheckCRC(bad, 7), qPrintable(QString("byte %1 changed").arg(i)));
        }
        QVERIFY(!CheckCRC(hex("FF FF"), 2));
        std::uint8_t l = 0, h = 0;
        GetCRC(Bytes { 0x01 }, 1, l, h);
        QVERIFY(CheckCRC(Bytes { 0x01, l, h }, 3));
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

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("spaces at the ends") << " 01 03 " << " " << true << Bytes { 0x01, 0x03 };
        QTest::newRow("one digit and lower case") << "1 a 0A" << " " << true << Bytes { 0x01, 0x0A, 0x0A };
        QTest::newRow("leading zeros") << "00FF" << " " << true << Bytes { 0xFF };
        QTest::newRow("other delimiter") << "01,02" << "," << true << Bytes { 0x01, 0x02 };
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
        if (ok)
            QCOMPARE(*result, bytes);
    }
};

QTEST_APPLESS_MAIN(TstCodec)
#include "tst_codec.moc"
