// Starts hoodiecrow-imap for the tests: implicit TLS on 127.0.0.1 at a
// port the system picks, one user, and the mailboxes of an account file.
// Once it listens it writes the port to the ready file (whole, by rename),
// so the caller never races another process for a port.
//
//   node launcher.js ACCOUNT.json
//
// ACCOUNT.json:
//   {"package_dir": "<npm prefix holding node_modules/hoodiecrow-imap>",
//    "cert_file": "...", "key_file": "...", "ready_file": "...",
//    "user": "...", "password": "...",
//    "mailboxes": [{"name": "Archive/2024", "messages": ["<base64>", ...]}]}
//
// Names use "/" between levels; "INBOX" in any case is the inbox. Parents
// that are not listed are created empty. Messages get UIDs from 1 in the
// order given. Hoodiecrow keeps everything in memory: nothing is written.
"use strict";

const fs = require("fs");
const path = require("path");

const kVersion = "2.1.0";

function fail(message) {
  process.stderr.write("hoodiecrow launcher: " + message + "\n");
  process.exit(3);
}

// Objects without a prototype, so that a mailbox named like one of
// Object's own members is still a plain key.
function emptyFolders() {
  return Object.create(null);
}

// Hoodiecrow's storage tree: INBOX as its own namespace, everything else
// in the personal namespace "" with "/" between levels.
function buildStorage(mailboxes) {
  const inbox = {messages: []};
  const personal = {separator: "/", folders: emptyFolders()};
  for (const mailbox of mailboxes) {
    let node = inbox;
    if (mailbox.name.toUpperCase() !== "INBOX") {
      let folders = personal.folders;
      for (const level of mailbox.name.split("/")) {
        if (!(level in folders)) {
          folders[level] = {messages: [], folders: emptyFolders()};
        }
        node = folders[level];
        folders = node.folders;
      }
    }
    for (const encoded of mailbox.messages) {
      // Hoodiecrow works on "binary" strings: one character per byte.
      node.messages.push(
          {raw: Buffer.from(encoded, "base64").toString("binary"), flags: []});
    }
  }
  return {"INBOX": inbox, "": personal};
}

function main() {
  // Hoodiecrow writes INTERNALDATE in local time and gets zones that are
  // not whole hours wrong; in UTC every date it writes is sound.
  process.env.TZ = "UTC";
  if (process.argv.length !== 3) fail("usage: launcher.js ACCOUNT.json");
  const account = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  const packagePath =
      path.join(account.package_dir, "node_modules", "hoodiecrow-imap");
  let installed;
  try {
    installed = require(path.join(packagePath, "package.json")).version;
  } catch (error) {
    fail("hoodiecrow-imap is not installed in " + account.package_dir +
         " (" + error.message + "): run scripts/install-deps");
  }
  if (installed !== kVersion) {
    fail("hoodiecrow-imap " + installed + " found in " + account.package_dir +
         ", " + kVersion + " expected: run scripts/install-deps");
  }
  const hoodiecrow = require(packagePath);
  const server = hoodiecrow({
    secureConnection: true,
    credentials: {
      key: fs.readFileSync(account.key_file),
      cert: fs.readFileSync(account.cert_file),
    },
    users: {[account.user]: {password: account.password}},
    storage: buildStorage(account.mailboxes),
    plugins: [],
  });
  // Hoodiecrow writes every reply line on its own; without this, Nagle's
  // algorithm holds each tagged line until the client's delayed ACK of the
  // untagged ones, some 40 ms per command.
  server.server.on("secureConnection", (socket) => socket.setNoDelay(true));
  server.server.on("error", (error) => fail("listen: " + error.message));
  server.listen(0, "127.0.0.1", () => {
    const port = String(server.server.address().port);
    const temporary = account.ready_file + ".tmp";
    fs.writeFileSync(temporary, port + "\n");
    fs.renameSync(temporary, account.ready_file);
    console.log("hoodiecrow-imap " + kVersion + " listening on 127.0.0.1:" +
                port);
  });
}

main();
