import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { ErrorScreen } from "./StatusScreens";

afterEach(() => {
  cleanup();
  setLocale("zh-CN");
});

/** The error screen's text and, apart, the part of it that is the system's own detail. */
function screenFor(text: string): [string, string | null] {
  render(<ErrorScreen text={text} action="Retry" offersRepair={false} onCheck={() => {}} />);
  const shown = document.querySelector(".error-screen-text")!;
  return [shown.textContent!, shown.querySelector(".error-screen-detail")?.textContent ?? null];
}

// What the native side sends when set-up or the environment check fails, and what the Chinese
// page shows for it; the last part of each is the system's detail, kept as it came.
const failures: [string, string, string | null][] = [
  [
    "Could not download setup tools.\n\nCheck your internet connection and try again.\n\nDetail: Not a directory",
    "无法下载初始化工具。\n\n请检查网络连接，然后重试。\n\n详细信息：",
    "Not a directory",
  ],
  [
    "Could not download setup tools.\n\nCheck your internet connection and try again.\n\nDetail: " +
      "Setup tools failed integrity check (SHA256 mismatch).\n\nExpected: ab\nGot:    cd",
    "无法下载初始化工具。\n\n请检查网络连接，然后重试。\n\n详细信息：",
    "Setup tools failed integrity check (SHA256 mismatch).\n\nExpected: ab\nGot:    cd",
  ],
  [
    "Could not remove the old Python environment (files may be in use).\n\nClose the app fully and try again.\n\nDetail: Device busy",
    "无法删除旧的 Python 环境，其中的文件可能正在使用。\n\n请完全退出应用，然后重试。\n\n详细信息：",
    "Device busy",
  ],
  [
    "Could not remove old setup tools.\n\nClose the app fully and try again.\n\nDetail: Device busy",
    "无法删除旧的初始化工具。\n\n请完全退出应用，然后重试。\n\n详细信息：",
    "Device busy",
  ],
  [
    "Python 3.12 could not be downloaded. Check your internet connection and try again.\n\nDetail: error: No interpreter found\n",
    "无法下载 Python 3.12。\n\n请检查网络连接，然后重试。\n\n详细信息：",
    "error: No interpreter found\n",
  ],
  [
    "Could not create Python environment.\n\nDetail: error: boom\n",
    "无法创建 Python 环境。\n\n详细信息：",
    "error: boom\n",
  ],
  [
    "Packages could not be downloaded. Check your internet connection and try again.\n\nDetail: network timeout\n",
    "无法下载软件包。\n\n请检查网络连接，然后重试。\n\n详细信息：",
    "network timeout\n",
  ],
  // uv wrote nothing: no label before an empty detail.
  ["Package installation failed.\n\nDetail: ", "软件包安装失败。", null],
  [
    "Could not run setup tool: No such file or directory",
    "无法运行初始化工具。\n\n详细信息：",
    "No such file or directory",
  ],
  [
    "Setup tool error: Interrupted system call",
    "初始化工具运行出错。\n\n详细信息：",
    "Interrupted system call",
  ],
  [
    "Cannot create app data folder at /home/u/.local/share/com.wexo.quibex.\n\nCheck that you have write permission.\n\nDetail: Not a directory",
    "无法在 /home/u/.local/share/com.wexo.quibex 创建应用数据文件夹。\n\n请确认你对该位置有写入权限。\n\n详细信息：",
    "Not a directory",
  ],
  ["State serialise error: bad float", "无法保存初始化状态。\n\n详细信息：", "bad float"],
  [
    "Cannot write setup state: Is a directory",
    "无法保存初始化状态。\n\n详细信息：",
    "Is a directory",
  ],
  [
    "Cannot finalise setup state: Is a directory",
    "无法保存初始化状态。\n\n详细信息：",
    "Is a directory",
  ],
  ["Cannot locate app resources: no link", "找不到应用的资源文件夹。\n\n详细信息：", "no link"],
  [
    "requirements.lock not found at /opt/quibex/resources/sidecar/requirements.lock.\n\nRe-install the app to fix this.",
    "找不到 requirements.lock（应位于 /opt/quibex/resources/sidecar/requirements.lock）。\n\n请重新安装应用。",
    null,
  ],
  [
    "Internal error: app data dir unavailable",
    "发生内部错误。\n\n详细信息：",
    "app data dir unavailable",
  ],
  [
    "Python environment not found. Click Repair to reinstall.",
    "找不到 Python 环境。\n\n请点击“修复”重新安装。",
    null,
  ],
  // Texts the page does not know stay as sent, with the detail's label in Chinese.
  [
    "Sidecar exited unexpectedly. Restart the app.",
    "Sidecar exited unexpectedly. Restart the app.",
    null,
  ],
  ["Could not download uv.\n\nDetail: timeout", "Could not download uv.\n\n详细信息：", "timeout"],
  [
    "Could not download setup tools.\n\nTry again later.\n\nDetail: gone",
    "Could not download setup tools.\n\nTry again later.\n\n详细信息：",
    "gone",
  ],
];

describe("the error screen", () => {
  it.each(failures)(
    "in Chinese shows %j as its own sentence and advice",
    (native, lead, detail) => {
      setLocale("zh-CN");
      expect(screenFor(native)).toEqual([lead + (detail ?? ""), detail]);
    },
  );

  it.each(failures)("in English shows %j as sent", (native) => {
    setLocale("en");
    const [shown, detail] = screenFor(native);
    expect(shown).toBe(native);
    const mark = native.indexOf("\n\nDetail: ");
    expect(detail).toBe(mark < 0 ? null : native.slice(mark + "\n\nDetail: ".length));
  });
});
