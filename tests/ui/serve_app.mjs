// The application in browser mode for the page tests: started on a free port, it prints the
// page's address with its per-launch key once it is serving.
import { spawn } from "node:child_process";

export function serveApp(program, env) {
  const app = spawn(program, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = new Promise((resolve, reject) => {
    let out = "";
    app.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?k=[0-9a-f]+/);
      if (m) resolve(m[0]);
    });
    app.on("exit", (code) => reject(new Error(`korvel_app exited with ${code}`)));
  });
  return { app, url };
}
