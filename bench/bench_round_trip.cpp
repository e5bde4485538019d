// The live link's latency: the front end serves the example model; a peer
// on loopback sends a parameter update (one parameter marked, its value
// changed each time), closes its side, and times the "WORKING" answer and
// the new EAF path that follows the re-export.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <pugixml.hpp>

#include "ZEPBenchSupport.h"

namespace zepbench {
namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  explicit Socket(int fd = -1) : m_Fd(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (m_Fd >= 0) close(m_Fd);
  }
  int Fd() const { return m_Fd; }

 private:
  int m_Fd;
};

// A loopback socket that listens and never accepts: it stands for the CAE
// application's command port, so that the announcements go nowhere else.
int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads until the reply holds the text (or ends with it), the peer closes,
// or the time is up. Gives the time the text was first seen.
bool ReadUntil(int fd, std::string& reply, const std::string& text, bool atEnd, Clock::time_point deadline,
               Clock::time_point& seen) {
  auto found = [&] {
    if (!atEnd) return reply.find(text) != std::string::npos;
    return reply.size() >= text.size() && reply.compare(reply.size() - text.size(), text.size(), text) == 0;
  };
  while (!found()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    reply.append(chunk, static_cast<size_t>(got));
  }
  seen = Clock::now();
  return true;
}

// The exported parameter file with its first length parameter of a part
// marked and set to the value given.
bool WriteMarkedFile(const fs::path& exported, const fs::path& marked, bool alternate) {
  pugi::xml_document document;
  if (!document.load_file(exported.c_str())) return false;
  pugi::xpath_node found =
      document.select_node("/Parts/Part[not(contains(@File,'.KRNProduct'))]/Parameter[@Type='LENGTH']");
  if (!found) return false;
  pugi::xml_node parameter = found.node();
  double value = parameter.attribute("Value").as_double();
  parameter.attribute("Modified").set_value("True");
  parameter.attribute("Value").set_value(alternate ? value + 0.5 : value);
  return document.save_file(marked.c_str(), "  ");
}

// `serve` on the model with the options of a full export, its root in
// `folder`/root, the CAE application's command port at `caePort`.
std::vector<std::string> ServeArguments(const fs::path& model, const fs::path& folder, int caePort) {
  std::vector<std::string> argv = {(GetConfig().binDir / "zepkio-export").string(), "serve", "--model", model.string(),
                                   "--out", (folder / "root").string()};
  for (const std::string& option : ExportOptionArguments()) argv.push_back(option);
  argv.push_back("--set");
  argv.push_back("Port=" + std::to_string(caePort));
  return argv;
}

// `serve` on the model, in the scratch folder `name` made afresh, the CAE
// application's command port a loopback socket that never accepts. `port`
// is the listener's port once serve says it listens within the time;
// without it, `error` says why.
struct Served {
  Served(const std::string& name, const fs::path& model, std::chrono::seconds timeout)
      : folder(GetConfig().scratch / name) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "root", ignored);
    int caePort = 0;
    cae.emplace(ListenOnLoopback(caePort));
    if (cae->Fd() < 0) {
      error = "cannot listen on loopback";
      return;
    }
    serve.emplace(ServeArguments(model, folder, caePort), ChildEnvironment(folder / "settings"), folder / "serve.err");
    const std::string said = "listening on port ";
    std::optional<std::string> listening = serve->WaitForLine(said, timeout);
    if (listening)
      port = std::stoi(listening->substr(said.size()));
    else
      error = "serve did not start listening (see " + name + "/serve.err)";
  }

  fs::path folder;
  std::optional<Socket> cae;
  std::optional<BackgroundChild> serve;
  std::optional<int> port;
  std::string error;
};

void BM_RoundTrip(benchmark::State& state) {
  Served served("round_trip", GetConfig().exampleModel, std::chrono::seconds(60));
  if (!served.port) {
    state.SkipWithError(served.error.c_str());
    return;
  }
  const fs::path& folder = served.folder;
  const int port = *served.port;
  fs::path exported = folder / "root" / "Bracket_Assy.par_kld";
  fs::path marked = folder / "marked.par_kld";
  std::string eafPath = (folder / "root" / "Bracket_Assy.eaf").string();
  std::string request = "PARAMETER_READ\nzepkio-bench\n" + marked.string() + "\napply\n";

  Figures& figures = GetFigures();
  bool alternate = false;
  for (auto _ : state) {
    if (!WriteMarkedFile(exported, marked, alternate = !alternate)) {
      state.SkipWithError("cannot write the marked parameter file");
      return;
    }
    Socket peer(ConnectLoopback(port));
    if (peer.Fd() < 0) {
      state.SkipWithError("cannot connect to serve");
      return;
    }
    if (send(peer.Fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      state.SkipWithError("cannot send the request");
      return;
    }
    shutdown(peer.Fd(), SHUT_WR);
    Clock::time_point sent = Clock::now();
    std::string reply;
    Clock::time_point working, done;
    Clock::time_point deadline = sent + std::chrono::seconds(60);
    if (!ReadUntil(peer.Fd(), reply, "WORKING", false, deadline, working) ||
        !ReadUntil(peer.Fd(), reply, eafPath, true, deadline, done)) {
      state.SkipWithError(("incomplete reply: " + reply).c_str());
      return;
    }
    double workingMs = std::chrono::duration<double, std::milli>(working - sent).count();
    state.SetIterationTime(workingMs / 1000);
    figures.workingMs.push_back(workingMs);
    figures.roundTripMs.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
  }
  state.counters["median_ms"] = Median(figures.workingMs);
  state.counters["max_ms"] = Max(figures.workingMs);
  state.counters["eaf_median_ms"] = Median(figures.roundTripMs);
  if (served.serve->Stop() != 0) state.SkipWithError("serve did not stop cleanly (see round_trip/serve.err)");
}

// The exported parameter file with the first length parameter of every part
// ("KLD_Length_1", as the generator names it) marked and set to the value,
// or, with `mark` false, as exported.
bool WriteUpdateFile(const fs::path& exported, const fs::path& file, bool mark, double value) {
  pugi::xml_document document;
  if (!document.load_file(exported.c_str())) return false;
  int marked = 0;
  for (pugi::xml_node part : document.child("Parts").children("Part")) {
    pugi::xml_node parameter = part.find_child_by_attribute("Parameter", "Name", "KLD_Length_1");
    if (!parameter || !mark) continue;
    parameter.attribute("Modified").set_value("True");
    parameter.attribute("Value").set_value(value);
    ++marked;
  }
  return (!mark || marked > 0) && document.save_file(file.c_str(), "  ");
}

// Sends the request for the file and gives the seconds until the new EAF
// path ended the reply, or nothing.
std::optional<double> AnswerSeconds(int port, const fs::path& file, const std::string& eafPath) {
  Socket peer(ConnectLoopback(port));
  if (peer.Fd() < 0) return std::nullopt;
  std::string request = "PARAMETER_READ\nzepkio-bench\n" + file.string() + "\napply\n";
  if (send(peer.Fd(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  shutdown(peer.Fd(), SHUT_WR);
  Clock::time_point sent = Clock::now(), done;
  std::string reply;
  if (!ReadUntil(peer.Fd(), reply, eafPath, true, sent + std::chrono::minutes(30), done)) return std::nullopt;
  return std::chrono::duration<double>(done - sent).count();
}

// An update request naming every part of a large model, against one that
// names none: what applying the parameters adds to the save and re-export.
void BM_LargeUpdate(benchmark::State& state) {
  Served served("large_update", ModelPath(GetConfig().updateParts), std::chrono::minutes(30));
  if (!served.port) {
    state.SkipWithError(served.error.c_str());
    return;
  }
  const fs::path& folder = served.folder;
  const int port = *served.port;
  std::error_code ignored;
  // The files are named after the root product: the only EAF file there.
  fs::path eaf;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / "root", ignored))
    if (entry.path().extension() == ".eaf") eaf = entry.path();
  fs::path exported = fs::path(eaf).replace_extension(".par_kld");
  std::string eafPath = eaf.string();
  fs::path none = folder / "none.par_kld", every = folder / "every.par_kld";
  if (!WriteUpdateFile(exported, none, false, 0)) {
    state.SkipWithError("cannot read the exported parameter file");
    return;
  }
  Figures& figures = GetFigures();
  double value = 250;
  for (auto _ : state) {
    value = value == 250 ? 260 : 250;  // a change every time
    if (!WriteUpdateFile(exported, every, true, value)) {
      state.SkipWithError("no part parameter KLD_Length_1 to mark (a generated model is needed)");
      return;
    }
    std::optional<double> reexport = AnswerSeconds(port, none, eafPath);
    std::optional<double> update = AnswerSeconds(port, every, eafPath);
    if (!reexport || !update) {
      state.SkipWithError("incomplete reply (see large_update/serve.err)");
      return;
    }
    state.SetIterationTime(*update);
    figures.reexportSeconds.push_back(*reexport);
    figures.updateAllSeconds.push_back(*update);
  }
  state.counters["reexport_s"] = Median(figures.reexportSeconds);
  state.counters["update_s"] = Median(figures.updateAllSeconds);
  if (served.serve->Stop() != 0) state.SkipWithError("serve did not stop cleanly (see large_update/serve.err)");
}

}  // namespace

void RegisterLargeUpdateBenchmark() {
  const Config& config = GetConfig();
  if (config.updateParts <= 0) return;
  benchmark::RegisterBenchmark(("LiveUpdate_EveryPart/" + std::to_string(config.updateParts)).c_str(), BM_LargeUpdate)
      ->Iterations(config.repetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void RegisterRoundTripBenchmark() {
  benchmark::RegisterBenchmark("RoundTrip_WORKING/example", BM_RoundTrip)
      ->Iterations(GetConfig().latencyRepetitions)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace zepbench
