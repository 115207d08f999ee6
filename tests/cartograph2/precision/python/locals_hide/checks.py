def check_client(client):
    return client()
