#pragma once
// The module served over TCP instead of a pseudo-terminal: RTU frames over a plain stream
// (tcp://, as behind a serial server in raw mode) or Modbus TCP (modbus-tcp://, as behind a
// gateway). The server's line settings hold on such a line, so every module hears every
// request whatever rate its registers name. The Modbus TCP framing here is the simulator's own.
// The faults that change an answer apply (through the request handler), and the turnaround;
// the faults of a serial line (drops, bad CRCs, split replies, noise, floods) do not.

#include "RegisterBank.h"
#include "RequestHandler.h"
#include "SimConfig.h"

#include "codec/Bytes.h"
#include "comm/TcpListener.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vt58::sim {

class NetServer {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    // At most this many clients at once; a further one is closed at once.
    static constexpr std::size_t MaxClients = 8;

    NetServer(SimConfig& config, std::FILE* out, std::FILE* log);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Listens where the config says and prints the URL with the port taken (for port 0) as the
    // first line; an error message otherwise.
    std::optional<std::string> start();
    // Serves until stopFd becomes readable.
    void run(int stopFd);

private:
    struct Pending {
        codec::Bytes data;
        Time due;
    };
    struct Client {
        int fd = -1;
        codec::Bytes rx;
        Time lastRx {};
        std::deque<Pending> out;
        codec::Bytes unsent;
    };

    void accept(int listenFd);
    // False when the client is to be closed.
    bool readClient(Client& c, Time now);
    void takeRtu(Client& c, Time now, bool silence);
    bool takeMbap(Client& c, Time now);
    // The RTU reply of the modules addressed, if any answers.
    std::optional<codec::Bytes> answer(const codec::Bytes& frame);
    // When the reply to a request taken then is due: the turnaround and the delay after it.
    Time replyTime(Time request) const;
    bool flush(Client& c, Time now);
    std::optional<Time> nextDeadline() const;
    void log(const std::string& text);

    SimConfig& m_config;
    std::FILE* m_stdout;
    std::FILE* m_log;
    bool m_modbusTcp = false;
    std::vector<RegisterBank> m_modules;
    comm::TcpListener m_listener;
    std::vector<Client> m_clients;
};

} // namespace vt58::sim
