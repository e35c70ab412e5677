"""A Telegram Bot API stand-in on the loopback address.

It answers what python-telegram-bot asks of the service while polling and
sending: getMe, deleteWebhook, getUpdates (long poll with offsets) and
sendMessage. Tests queue updates on it and read back what was sent; Chat
talks to a loaded bot module through it.
"""
import http.server
import itertools
import json
import threading
import time

BOT_USER = {"id": 777000111, "is_bot": True, "first_name": "Ostrel", "username": "ostrel_test_bot"}


class BotApi:
    # Longest hold of a long poll: short, so that stopping the updater
    # never waits for the library's own poll timeout.
    POLL_HOLD = 0.2

    def __init__(self, token):
        self.token = token
        self.calls = []            # method names, in the order received
        self.sent = []             # (chat_id, text) of every message sent
        self.unknown_chats = set()  # sendMessage to these fails as the service does
        # method -> HTTP status: answered with an error that names the request
        # path, as some services and proxies word their errors.
        self.failing = {}
        self._updates = []
        self._confirmed = 0        # updates below this id were fetched with a later offset
        self._update_ids = itertools.count(1)
        self._message_ids = itertools.count(1)
        self._cond = threading.Condition()
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, name="botapi", daemon=True)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}/bot"

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    # What tests give it.

    def push(self, chat_id, text, kind="message", chat_type=None, user_id=4242):
        """Queues an update carrying one message of `kind` in chat `chat_id`."""
        chat_type = chat_type or ("channel" if kind in ("channel_post", "edited_channel_post") else "private")
        message = {
            "message_id": next(self._message_ids),
            "date": int(time.time()),
            "chat": {"id": chat_id, "type": chat_type},
            "text": text,
        }
        if chat_type != "channel":
            message["from"] = {"id": user_id, "is_bot": False, "first_name": "Trader"}
        if kind.startswith("edited"):
            message["edit_date"] = int(time.time())
        if text.startswith("/"):
            message["entities"] = [{"type": "bot_command", "offset": 0, "length": len(text.split()[0])}]
        return self.push_update({kind: message})

    def push_update(self, content):
        with self._cond:
            update = dict(content, update_id=next(self._update_ids))
            self._updates.append(update)
            self._cond.notify_all()
            return update["update_id"]

    def wait_sent(self, count, timeout=5.0):
        """Waits until `count` messages have been sent in all; returns them."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.sent) >= count, timeout):
                raise AssertionError(f"expected {count} messages, got {self.sent}")
            return list(self.sent)

    def wait_call(self, method, timeout=5.0):
        """Waits until the library has called `method`."""
        with self._cond:
            if not self._cond.wait_for(lambda: method in self.calls, timeout):
                raise AssertionError(f"{method} never called: {self.calls}")

    def texts(self):
        with self._cond:
            return [text for _, text in self.sent]

    # The service.

    def _pending(self, offset):
        return [u for u in self._updates if u["update_id"] >= max(offset, self._confirmed)]

    def _get_updates(self, params):
        offset = int(params.get("offset", 0))
        hold = min(float(params.get("timeout", 0)), self.POLL_HOLD)
        with self._cond:
            if offset:
                self._confirmed = max(self._confirmed, offset)
            self._cond.wait_for(lambda: self._pending(offset), hold)
            return self._pending(offset)

    def _send_message(self, params):
        chat_id, text = int(params["chat_id"]), params["text"]
        if chat_id in self.unknown_chats:
            return 400, {"ok": False, "error_code": 400, "description": "Bad Request: chat not found"}
        with self._cond:
            self.sent.append((chat_id, text))
            self._cond.notify_all()
        message = {"message_id": next(self._message_ids), "date": int(time.time()),
                   "chat": {"id": chat_id, "type": "private"}, "text": text, "from": BOT_USER}
        return 200, {"ok": True, "result": message}

    def _answer(self, path, params):
        prefix = f"/bot{self.token}/"
        if not path.startswith(prefix):
            return 401, {"ok": False, "error_code": 401, "description": "Unauthorized"}
        method = path[len(prefix):]
        with self._cond:
            self.calls.append(method)
            self._cond.notify_all()
        if method in self.failing:
            status = self.failing[method]
            return status, {"ok": False, "error_code": status, "description": f"Internal error at {path}"}
        if method == "getMe":
            return 200, {"ok": True, "result": BOT_USER}
        if method == "deleteWebhook":
            return 200, {"ok": True, "result": True}
        if method == "getUpdates":
            return 200, {"ok": True, "result": self._get_updates(params)}
        if method == "sendMessage":
            return self._send_message(params)
        return 404, {"ok": False, "error_code": 404, "description": "Not Found"}

    def _handler(self):
        api = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length) if length else b"{}"
                status, answer = api._answer(self.path, json.loads(body or b"{}"))
                data = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST

            def log_message(self, *args):
                pass

        return Handler


class Chat:
    """Talks to a loaded bot module through the stand-in: say() queues one
    update and returns the texts the bot sent while the library handled it.

    A test-side observer in a later handler group of the library's
    dispatcher tells when an update has been through the module's routes."""

    def __init__(self, module, api, chat_id):
        from telegram import Update
        from telegram.ext import TypeHandler
        self.api = api
        self.chat_id = chat_id
        self._done = set()
        self._cond = threading.Condition()
        module.bot.updater.dispatcher.add_handler(TypeHandler(Update, self._note), group=1)

    def _note(self, update, context):
        with self._cond:
            self._done.add(update.update_id)
            self._cond.notify_all()

    def say(self, text, chat_id=None, kind="message", **kwargs):
        chat_id = self.chat_id if chat_id is None else chat_id
        before = len(self.api.sent)
        update_id = self.api.push(chat_id, text, kind=kind, **kwargs)
        with self._cond:
            assert self._cond.wait_for(lambda: update_id in self._done, 5), f"update {text!r} not handled"
        replies = self.api.sent[before:]
        assert all(chat == chat_id for chat, _ in replies), replies
        return [reply for _, reply in replies]
