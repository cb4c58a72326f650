// The native open dialogs of intake: files (several at once, the supported ones offered first)
// and a folder. A cancelled or failed dialog gives nothing.
import { openDialog } from "../bridge";
import type { Translator } from "../i18n";
import { SUPPORTED_EXTENSIONS } from "./intake";

function asList(reply: string | string[] | null): string[] {
  if (reply === null || reply === undefined) return [];
  return Array.isArray(reply) ? reply : [reply];
}

export async function chooseFiles(t: Translator): Promise<string[]> {
  try {
    return asList(
      await openDialog({
        multiple: true,
        filters: [
          { name: t("files.supported"), extensions: [...SUPPORTED_EXTENSIONS] },
          { name: t("files.all"), extensions: ["*"] },
        ],
      }),
    );
  } catch {
    return [];
  }
}

export async function chooseFolder(): Promise<string | null> {
  try {
    return asList(await openDialog({ directory: true, multiple: false }))[0] ?? null;
  } catch {
    return null;
  }
}
