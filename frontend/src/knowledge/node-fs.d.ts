// The file-system calls the shared test vectors are read with; the project carries no Node type
// package, and nothing outside the tests touches the file system.
declare module "node:fs" {
  export function readFileSync(path: string | URL, encoding: "utf8"): string;
  export function readdirSync(path: string | URL): string[];
  export function existsSync(path: string | URL): boolean;
}
