// Devices and their per-node preshared keys.
#include "lab/backend/store.hpp"

namespace velmo::lab {
namespace {

// deviceFrom reads these columns by position, so a new column must be added in both places. The
// trailing space lets callers append their WHERE clause.
constexpr const char* deviceColumns =
    "SELECT id, account_id, host, name, platform, public_key, xray_uuid, created_at, last_seen_at FROM "
    "devices ";

// Host 0 is the network, 1 the tunnel gateway and DNS server.
constexpr int64_t firstHost = 2;

Device deviceFrom(const Statement& row) {
  Device device{row.text(0), row.text(1), row.integer(2), row.text(3), row.text(4),
                row.text(5), row.text(6), row.integer(7), std::nullopt};
  // NULL means the device has not reported yet. Testing for it first keeps that state apart from a
  // time of 0.
  if (!row.isNull(8)) device.lastSeenAt = row.integer(8);
  return device;
}

}  // namespace

Result<std::vector<Device>> Store::devicesOf(const std::string& accountId) {
  auto rows =
      _db.query(std::string(deviceColumns) + "WHERE account_id = ? ORDER BY created_at, host", accountId);
  if (!rows) return fail(rows.error());
  std::vector<Device> list;
  for (;;) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    // An account without devices, or an unknown one, gives an empty list and no error.
    if (!*more) return list;
    list.push_back(deviceFrom(*rows));
  }
}

Result<std::optional<Device>> Store::device(const std::string& id) {
  auto row = _db.query(std::string(deviceColumns) + "WHERE id = ?", id);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<Device>();
  return std::optional<Device>(deviceFrom(*row));
}

Result<bool> Store::publicKeyInUse(const std::string& publicKey) {
  auto row = _db.query("SELECT 1 FROM devices WHERE public_key = ?", publicKey);
  if (!row) return fail(row.error());
  // Whether a row exists is the whole answer, so the result of step() is passed on, errors
  // included. The search covers the devices of all accounts.
  return row->step();
}

Result<Device> Store::createDevice(const std::string& accountId, const NewDevice& fields, int64_t now) {
  // Finding the highest host number and inserting the row that uses it belong together, hence one
  // transaction around both.
  auto transaction = Transaction::begin(_db);
  if (!transaction) return fail(transaction.error());
  // Host numbers are shared by all accounts. In an empty table MAX is NULL and COALESCE gives 2;
  // with hosts 2, 3 and 5 the result is 6, so gaps are not filled. An aggregate yields a row even
  // for an empty table, so only the error of step() is checked.
  auto next = _db.query("SELECT COALESCE(MAX(host) + 1, ?) FROM devices", firstHost);
  if (!next) return fail(next.error());
  if (auto stepped = next->step(); !stepped) return fail(stepped.error());
  // Host 65534 is still handed out; 65535 is refused before anything is inserted.
  int64_t host = next->integer(0);
  // The tunnel networks are /16: the last host number is the broadcast address.
  if (host > 65534) return fail("no free tunnel address for a new device");
  auto inserted = _db.run(
      "INSERT INTO devices(id, account_id, host, name, platform, public_key, xray_uuid, created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      fields.id, accountId, host, fields.name, fields.platform, fields.publicKey, fields.xrayUuid, now);
  if (!inserted) return fail(inserted.error());
  if (auto committed = transaction->commit(); !committed) return fail(committed.error());
  // Built from the values just inserted instead of being read back. lastSeenAt stays empty until
  // touchDevice is called.
  return Device{fields.id,        accountId,       host, fields.name, fields.platform,
                fields.publicKey, fields.xrayUuid, now,  std::nullopt};
}

Result<> Store::renameDevice(const std::string& id, const std::string& name) {
  return _db.run("UPDATE devices SET name = ? WHERE id = ?", name, id);
}

// The id alone decides; whose device it is must be settled by the caller. False means there was
// nothing to delete.
Result<bool> Store::deleteDevice(const std::string& id) {
  if (auto deleted = _db.run("DELETE FROM devices WHERE id = ?", id); !deleted) return fail(deleted.error());
  return _db.changes() > 0;
}

Result<> Store::touchDevice(const std::string& id, int64_t now) {
  return _db.run("UPDATE devices SET last_seen_at = ? WHERE id = ?", now, id);
}

Result<std::optional<std::string>> Store::presharedKey(const std::string& deviceId, const std::string& node) {
  auto row =
      _db.query("SELECT key FROM preshared_keys WHERE device_id = ? AND node_code = ?", deviceId, node);
  if (!row) return fail(row.error());
  auto found = row->step();
  if (!found) return fail(found.error());
  // Empty means that no key has been stored for this device and node yet.
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(row->text(0));
}

Result<> Store::setPresharedKey(const std::string& deviceId, const std::string& node,
                                const std::string& key) {
  // A key already stored for the pair wins and the new one is dropped, still with success. After
  // two competing writes, presharedKey() tells which key is in force.
  return _db.run("INSERT OR IGNORE INTO preshared_keys(device_id, node_code, key) VALUES(?, ?, ?)", deviceId,
                 node, key);
}

}  // namespace velmo::lab
