mod net;
use crate::net::Server;
use serde::Deserialize;

fn main() {
    let s = Server::new();
    s.start();
}
