pub struct Server {
    port: u16,
}

impl Server {
    pub fn new() -> Self {
        Server { port: 80 }
    }

    pub fn start(&self) {}
}

impl std::fmt::Display for Remote {
    fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {
        Ok(())
    }
}
