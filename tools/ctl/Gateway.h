#pragma once
// The line served to network clients: Modbus TCP (MBAP in, RTU on the line, MBAP back) and RTU
// over TCP listeners, every client's requests in one queue, first come first served, each put
// on the line through the master's link, so that its reply matching, retries and late-reply
// rules hold for every client, and each reply goes back to the client that asked. Nothing goes
// to the line until a client asks, and writes that would change the line's settings never do.
// One thread: every socket is non-blocking, every buffer of a client bounded, and a client that
// misbehaves is closed without holding the others.

#include "codec/Bytes.h"
#include "codec/Rtu.h"
#include "comm/LineUrl.h"
#include "comm/TcpListener.h"
#include "host/Clock.h"
#include "master/Link.h"
#include "master/Session.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vt58::ctl {

class Gateway {
public:
    struct Config {
        std::vector<comm::LineUrl> listen;
        int maxClients = 16; // across all listeners
        int idleTimeoutS = 60;
        bool allowWrites = false;
        int timeoutMs = 0; // 0: the link's default for the frames' size
        int retries = master::Target::DefaultRetries;
    };
    // A client with more requests than this waiting (queued or on the line) is closed.
    static constexpr int MaxWaiting = 4;
    // A client whose replies stay unread this long is closed.
    static constexpr int UnreadMs = 10000;
    // Replies held for a client beyond what its socket takes; more, and it is closed.
    static constexpr std::size_t MaxUnsent = 4096;

    enum class End {
        Stopped, // a stop signal
        TimeUp,
        LineLost, // the link was closed: requests are answered as a lost line's until it is open again
    };
    struct Stats {
        long requests = 0; // put on the line
        long answered = 0;
        // Frames of the link's that were the clients', retries and resynchronising reads included.
        master::Link::Stats frames;
        long clients = 0; // accepted, over the run
        std::int64_t busyMs = 0; // on the line
        std::int64_t spanMs = 0; // from the first exchange's start to the last one's end
        // The most exchanges made for others while a request waited for its turn.
        long longestWait = 0;
    };

    Gateway(host::Clock& clock, std::ostream& info, Config config);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Listens where the config says and warns on info once for each listener that reaches
    // beyond this machine. Nothing, or why it cannot.
    std::optional<std::string> start();
    // The URL of each listener as a client takes it, with the port taken for port 0.
    std::vector<std::string> urls() const;
    // Ends a wait at once when stop is set; fd (-1: none) becomes readable then.
    void setStop(const std::atomic<bool>* stop, int fd);
    // Serves the clients on the link until ms have passed (-1: no end), a stop, or the line is
    // lost. No exchange starts once the time is up, so that a caller's own exchange due then is
    // late by one of theirs at the most.
    End serve(master::Link& link, int ms);

    const Stats& stats() const { return m_stats; }
    std::size_t clientCount() const { return m_clients.size(); }

private:
    struct Client {
        long id = 0;
        int fd = -1;
        bool mbap = false;
        std::string peer;
        codec::Bytes rx;
        std::int32_t lastRx = 0;
        int waiting = 0;
        codec::Bytes unsent;
        // Since when replies have waited for the client to read them (in our buffer or the system's).
        std::optional<std::int32_t> unreadSince;
        bool closing = false;
    };
    struct Queued {
        long client = 0;
        codec::Request request;
        std::uint16_t transaction = 0;
        long enqueuedAt = 0; // exchanges begun before it came
    };
    struct Listening {
        comm::TcpListener listener;
        bool mbap = false;
    };

    std::int32_t elapsedSince(std::int32_t tick) const;
    bool stopped() const { return m_stop && m_stop->load(); }
    // One wait for sockets of at most timeoutMs (-1: until one is ready), then what they hold.
    void pollSockets(int timeoutMs);
    int nextDeadlineMs() const;
    void accept(int fd, bool mbap);
    void readClient(Client& c);
    void takeRtu(Client& c, bool silence);
    void takeMbap(Client& c);
    // A whole request of the client's, checked and then queued or answered at once.
    void take(Client& c, const codec::Bytes& frame, std::uint16_t transaction);
    // The exception code the gateway answers a request with itself; nothing when it goes to the line.
    std::optional<std::uint8_t> refusal(const Client& c, const codec::Bytes& frame) const;
    void exchange(master::Link& link, End& end);
    void reply(Client& c, std::uint16_t transaction, std::uint8_t unit, const codec::Bytes& rtuFrame);
    void refuse(Client& c, std::uint16_t transaction, const codec::Bytes& request, std::uint8_t code);
    void flush(Client& c);
    // Whether replies wait for the client to read them; notes since when.
    bool unread(Client& c);
    void expire();
    void close(Client& c, const std::string& why);
    void reap();
    Client* find(long id);

    host::Clock& m_clock;
    std::ostream& m_info;
    Config m_config;
    const std::atomic<bool>* m_stop = nullptr;
    int m_stopFd = -1;
    std::vector<Listening> m_listeners;
    std::vector<Client> m_clients;
    std::deque<Queued> m_queue;
    long m_nextId = 1;
    long m_begun = 0; // exchanges begun
    bool m_anyExchange = false;
    std::int32_t m_firstStart = 0;
    Stats m_stats;
};

} // namespace vt58::ctl
