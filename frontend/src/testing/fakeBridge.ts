// A stand-in for the native side in tests: answers the program's commands from typed handlers,
// keeps the page's event listeners so tests can emit events, and records every call.
import type {
  CommandArgs,
  CommandName,
  CommandReply,
  EventName,
  Events,
  Internals,
  OpenDialogOptions,
} from "../bridge";

type Handler<C extends CommandName> = (
  args: CommandArgs<C>,
) => CommandReply<C> | Promise<CommandReply<C>>;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** A reply that the test settles by hand, to control the order in which replies arrive. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeBridge {
  /** Every call in order, the framework's listen/unlisten included. */
  readonly calls: RecordedCall[] = [];
  readonly openedUrls: string[] = [];
  readonly dialogs: OpenDialogOptions[] = [];
  dialogReply: string | string[] | null = null;

  private handlers = new Map<string, (args: never) => unknown>();
  private callbacks = new Map<number, (value: unknown) => void>();
  private listeners = new Map<number, { event: string; handler: number }>();
  private next = 1;

  /** Answers `cmd` with `handler`; a handler that throws rejects the call with what it threw. */
  on<C extends CommandName>(cmd: C, handler: Handler<C>): this {
    this.handlers.set(cmd, handler as (args: never) => unknown);
    return this;
  }

  /** Answers `cmd` with a fixed reply. */
  reply<C extends CommandName>(cmd: C, value: CommandReply<C>): this {
    return this.on(cmd, () => value);
  }

  /** Rejects `cmd` with an error text, as the native side does. */
  fail(cmd: CommandName, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  /** The program's commands called so far (framework and plug-in calls left out). */
  commands(): string[] {
    return this.calls.filter((c) => !c.cmd.startsWith("plugin:")).map((c) => c.cmd);
  }

  argsOf<C extends CommandName>(cmd: C): CommandArgs<C>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args as CommandArgs<C>);
  }

  listenedEvents(): string[] {
    return [...this.listeners.values()].map((l) => l.event);
  }

  get callbackCount(): number {
    return this.callbacks.size;
  }

  emit<E extends EventName>(event: E, payload: Events[E]): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }

  install(): this {
    const internals: Internals = {
      transformCallback: (cb) => {
        const id = this.next++;
        this.callbacks.set(id, cb);
        return id;
      },
      unregisterCallback: (id) => void this.callbacks.delete(id),
      invoke: async (cmd, args = {}) => {
        this.calls.push({ cmd, args });
        switch (cmd) {
          case "plugin:event|listen": {
            const id = this.next++;
            this.listeners.set(id, {
              event: args.event as string,
              handler: args.handler as number,
            });
            return id;
          }
          case "plugin:event|unlisten":
            this.listeners.delete(args.eventId as number);
            return null;
          case "plugin:dialog|open":
            this.dialogs.push(args.options as OpenDialogOptions);
            return this.dialogReply;
          case "plugin:opener|open_url":
            this.openedUrls.push(args.url as string);
            return null;
        }
        const handler = this.handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args as never);
      },
    };
    window.__QUIBEX_INTERNALS__ = internals;
    return this;
  }

  uninstall(): void {
    delete window.__QUIBEX_INTERNALS__;
  }
}
