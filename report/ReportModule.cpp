// The report module's entry point: pelto-export loads this file only for --report.

#include <QGuiApplication>
#include <QtGlobal>
#include <cstring>
#include <exception>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>

#include "report/ReportModule.h"
#include "report/SurveyReport.h"

namespace {

// Qt's notes (a runtime folder it would like, fonts it looks for) are no business of the
// command line's output; what stops it is.
QtMessageHandler gQtHandler = nullptr;
void quiet(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if ((type == QtFatalMsg || type == QtCriticalMsg) && gQtHandler != nullptr) gQtHandler(type, context, text);
}

void setError(char* error, std::size_t size, const std::string& text) {
  if (error == nullptr || size == 0) return;
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

// Fonts need a QGuiApplication, and Qt wants it made, used and ended on one thread all the
// process long. Without one of the program's own (the command line has none) the pages are
// drawn on a thread of the module's, which keeps one on the offscreen platform, so no display
// is needed, until the module is unloaded. Exports side by side take turns.
class PageThread {
public:
  PageThread() : thread_([this] { run(); }) {}
  ~PageThread() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PageThread(const PageThread&) = delete;
  PageThread& operator=(const PageThread&) = delete;

  // Runs job on the thread and waits for it.
  void draw(const std::function<void()>& job) {
    const std::lock_guard turn(turn_);
    std::unique_lock lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    done_.wait(lock, [this] { return job_ == nullptr; });
  }

private:
  void run() {
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    gQtHandler = previous;
    {
      // Qt takes the options it knows out of the arguments: a fresh copy for each.
      char name[] = "pelto-export";
      char platformFlag[] = "-platform";
      char platform[] = "offscreen";
      char* argv[] = {name, platformFlag, platform, nullptr};
      int argc = 3;
      const QGuiApplication application(argc, argv);
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
        if (job_ != nullptr) {
          (*job_)();
          job_ = nullptr;
          done_.notify_all();
          continue;
        }
        if (stop_) break;
      }
    }
    qInstallMessageHandler(previous);
  }

  std::mutex turn_;  // one page at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  bool stop_ = false;
  std::thread thread_;  // last: starts when the rest is ready
};

std::mutex gPagesLock;
std::unique_ptr<PageThread> gPages;  // made for the first page, ended by pelto_report_close

}  // namespace

extern "C" Q_DECL_EXPORT bool pelto_report_write(const char* version, const pelto::quality::SurveyFigures* figures,
                                                 pelto::report::ReportAppend append, void* context, char* error,
                                                 std::size_t errorSize) {
  // The figures are taken as they lie in memory: only the same release may read them.
  if (version == nullptr || std::strcmp(version, PELTO_VERSION) != 0) {
    setError(error, errorSize, std::string("the report module is of version ") + PELTO_VERSION);
    return false;
  }
  if (figures == nullptr || append == nullptr) {
    setError(error, errorSize, "nothing to write");
    return false;
  }
  try {
    std::string failure;
    const std::function<void()> page = [&] {
      try {
        pelto::report::writeSurveyReport(*figures,
                                         [&](std::string_view text) { append(context, text.data(), text.size()); });
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "the page could not be drawn";
      }
    };
    if (QCoreApplication::instance() != nullptr) {
      page();
    } else {
      const std::lock_guard lock(gPagesLock);
      if (!gPages) gPages = std::make_unique<PageThread>();
      gPages->draw(page);
    }
    if (failure.empty()) return true;
    setError(error, errorSize, failure);
  } catch (const std::exception& e) {
    setError(error, errorSize, e.what());
  } catch (...) {
    setError(error, errorSize, "the page could not be drawn");
  }
  return false;
}

// Qt's application object must end before the process does, on the thread that made it.
extern "C" Q_DECL_EXPORT void pelto_report_close() {
  const std::lock_guard lock(gPagesLock);
  gPages.reset();
}
