/*
 * Wraps one-shot QtKeychain jobs as coroutines. Each read, write or delete builds a job for the
 * service and key, waits for it to finish, then turns the job's error into a result or an
 * exception. Listing the keys is left to the platform's own function.
 */
#include "client/lib/core/storage/keychain_backend.hpp"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <memory>

namespace velmo::client {

namespace {

// Jobs are deleted by us after their result has been read; QtKeychain starts them queued, so the
// finished signal can't fire before the coroutine waits for it.
template <typename JobType>
struct JobDeleter {
  // The coroutine resumes from the job's own finished signal, so deleting it directly could
  // destroy an object that is still emitting.
  void operator()(JobType* job) const { job->deleteLater(); }
};
template <typename JobType>
using JobPtr = std::unique_ptr<JobType, JobDeleter<JobType>>;

template <typename JobType>
JobPtr<JobType> makeJob(const QString& service, const QString& key) {
  JobPtr<JobType> job(new JobType(service));
  // Otherwise the job would also delete itself, although JobPtr owns it.
  job->setAutoDelete(false);
  job->setKey(key);
  return job;
}

// Holds only a reference: the caller's JobPtr must outlive the wait.
QCoro::Task<void> run(QKeychain::Job& job) {
  job.start();
  co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void raise(const QKeychain::Job& job, const char* operation, const QString& key) {
  throw SecureStoreException(QStringLiteral("secure store %1 of \"%2\": %3")
                                 .arg(QString::fromLatin1(operation), key, job.errorString())
                                 .toStdString());
}

}  // namespace

KeychainBackend::KeychainBackend(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainBackend::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
  co_await run(*job);
  // Tested before the general error check, so an absent entry becomes an empty result instead of
  // an exception.
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) raise(*job, "read", key);
  co_return job->textData();
}

QCoro::Task<void> KeychainBackend::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
  job->setTextData(value);
  co_await run(*job);
  if (job->error() != QKeychain::NoError) raise(*job, "write", key);
}

QCoro::Task<void> KeychainBackend::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
  co_await run(*job);
  // An entry that is already gone counts as deleted.
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    raise(*job, "delete", key);
  }
}

QCoro::Task<std::optional<QStringList>> KeychainBackend::keys() { return listKeychainKeys(_service); }

}  // namespace velmo::client
